#include <iconv.h>

#include <cerrno>
#include <stdexcept>

#include "CodePage936Unit.h"

namespace doorlock {
namespace {

class TIconvConverter {
public:
    TIconvConverter(const char* to, const char* from) : Handle_(iconv_open(to, from)) {
        if (Handle_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("iconv cannot convert from ") + from + " to " +
                                     to);
    }
    ~TIconvConverter() { iconv_close(Handle_); }
    TIconvConverter(const TIconvConverter&) = delete;
    TIconvConverter& operator=(const TIconvConverter&) = delete;

    // EILSEQ (a character the target cannot hold, bytes that do not decode) and EINVAL (a
    // sequence cut short at the end) give nothing.
    std::optional<std::string> Convert(std::string_view input) {
        iconv(Handle_, nullptr, nullptr, nullptr, nullptr);
        std::string output;
        output.reserve(input.size() + input.size() / 2);
        char buffer[1024];
        auto* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        while (inLeft > 0) {
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t result = iconv(Handle_, &in, &inLeft, &out, &outLeft);
            output.append(buffer, static_cast<std::size_t>(out - buffer));
            if (result == static_cast<std::size_t>(-1) && errno != E2BIG) return std::nullopt;
        }
        return output;
    }

private:
    iconv_t Handle_;
};

}  // namespace

// iconv descriptors are not safe to share between threads; each thread keeps its own.
std::optional<std::string> StrictUtf8ToCp936(std::string_view utf8) {
    thread_local TIconvConverter converter("CP936", "UTF-8");
    return converter.Convert(utf8);
}

std::optional<std::string> StrictCp936ToUtf8(std::string_view ansi) {
    thread_local TIconvConverter converter("UTF-8", "CP936");
    return converter.Convert(ansi);
}

}  // namespace doorlock
