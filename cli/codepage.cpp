// Code pages through glibc's iconv.

#include "cli/codepage.h"

#include <iconv.h>

#include <cctype>
#include <cerrno>
#include <cstdint>

namespace cli {

std::string iconv_name(const std::string &page) {
    bool number = !page.empty();
    for (char c : page) number = number && std::isdigit(static_cast<unsigned char>(c));
    return number ? "CP" + page : page;
}

Recoder::Recoder(const std::string &page, bool to_utf8) {
    const std::string name = iconv_name(page);
    iconv_t h = to_utf8 ? iconv_open("UTF-8", name.c_str()) : iconv_open(name.c_str(), "UTF-8");
    handle_ = h == reinterpret_cast<iconv_t>(static_cast<intptr_t>(-1)) ? nullptr : h;
}

Recoder::~Recoder() {
    if (handle_ != nullptr) iconv_close(static_cast<iconv_t>(handle_));
}

namespace {

// Converts as far as it can; on a byte it cannot take, stops there with
// *bad set and in / left past the converted part.
std::string run(iconv_t h, const char *&in, size_t &left, bool *bad) {
    std::string out;
    char buffer[1024];
    *bad = false;
    while (left > 0) {
        char *to = buffer;
        size_t room = sizeof buffer;
        char *from = const_cast<char *>(in);
        const size_t r = iconv(h, &from, &left, &to, &room);
        out.append(buffer, static_cast<size_t>(to - buffer));
        in = from;
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            *bad = true;
            break;
        }
    }
    return out;
}

}  // namespace

std::string Recoder::to_utf8(const std::string &text) {
    iconv_t h = static_cast<iconv_t>(handle_);
    iconv(h, nullptr, nullptr, nullptr, nullptr);
    const char *in = text.data();
    size_t left = text.size();
    std::string out;
    for (;;) {
        bool bad = false;
        out += run(h, in, left, &bad);
        if (!bad) break;
        out += "\xEF\xBF\xBD";  // U+FFFD for the byte the page does not define
        ++in;
        --left;
    }
    return out;
}

bool Recoder::to_page(const std::string &text, std::string *out) {
    iconv_t h = static_cast<iconv_t>(handle_);
    iconv(h, nullptr, nullptr, nullptr, nullptr);
    const char *in = text.data();
    size_t left = text.size();
    bool bad = false;
    *out = run(h, in, left, &bad);
    return !bad;
}

}  // namespace cli
