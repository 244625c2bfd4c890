// The C++ runtime's share of the scanner's fixed cost: the least C++ program that refuses a request as the
// scanner does (one error line through std::cerr, status 2), linked to the same shared C++ runtime.
#include "protocol/ScanProtocol.h"

#include <iostream>

int main (int argc, char* argv[])
{
    std::cerr << ZAV_MESSAGE_INVALID_FILE_OR_IDENTIFIER << (argc > 2 ? argv[2] : "") << std::endl;
    return 2;
}
