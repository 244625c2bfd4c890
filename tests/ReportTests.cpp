/*
 * Checks how zav::jsonString escapes quotes, backslashes and control characters and replaces
 * malformed UTF-8.
 */
#include "zav-scan/Report.h"

#include <gmock/gmock.h>

TEST (ZavScanReport, WritesJsonStringsThatToolsCanRead)
{
    EXPECT_EQ (zav::jsonString ("a\"b\\c\n\x01\xc3\x9c"), "\"a\\\"b\\\\c\\n\\u0001\xc3\x9c\"");
    EXPECT_EQ (zav::jsonString ("bad \xe9"), "\"bad ?\"");
}
