#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <utility>

namespace zav
{
/** An immutable text that its copies share: a plug-in's description passes from the earlier list to the
    plan's outcomes and into the merged list, and a large list's descriptions must be in memory only once. */
class SharedText
{
public:
    SharedText() = default;
    SharedText (std::string text) : shared (std::make_shared<const std::string> (std::move (text))) {}
    SharedText (const char* text) : SharedText (std::string (text)) {}

    const std::string& str() const { return shared != nullptr ? *shared : none(); }

    bool operator== (const SharedText& other) const { return shared == other.shared || str() == other.str(); }
    bool operator!= (const SharedText& other) const { return ! (*this == other); }
    friend std::ostream& operator<< (std::ostream& out, const SharedText& text) { return out << text.str(); }

private:
    std::shared_ptr<const std::string> shared;

    static const std::string& none()
    {
        static const std::string empty;
        return empty;
    }
};
} // namespace zav
