// Texts between a database's code page and UTF-8 (iconv).
#pragma once

#include <string>

namespace cli {

// One direction of conversion.  A byte the code page does not define
// becomes U+FFFD on the way to UTF-8; a character the code page cannot
// hold makes to_page fail.
class Recoder {
public:
    // page: a code page number ("437", "1252") or an iconv name ("latin1").
    // to_utf8 false converts from UTF-8 to the page.
    Recoder(const std::string &page, bool to_utf8);
    ~Recoder();
    Recoder(const Recoder &) = delete;
    Recoder &operator=(const Recoder &) = delete;
    bool usable() const { return handle_ != nullptr; }
    std::string to_utf8(const std::string &text);
    // False when text holds a character the page has not, or is not UTF-8.
    bool to_page(const std::string &text, std::string *out);

private:
    void *handle_;
};

// The iconv name of a code page given as a number or a name.
std::string iconv_name(const std::string &page);

}  // namespace cli
