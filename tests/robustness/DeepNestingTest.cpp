// The request reader at depths no request can reach over the wire (the listener refuses more
// than 16384 bytes): 100 000 levels, read on a thread with no more stack than a connection's.

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

#include "DoorlockRequestUnit.h"
#include "DoorlockXmlUnit.h"
#include "TcpServerUnit.h"

namespace doorlock {
namespace {

std::string Repeated(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Runs the work on a thread whose stack is a connection thread's; a reader that recursed per
// level would overflow it.
void OnConnectionSizedStack(std::function<void()> work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, ConnectionStackSize);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, &attributes,
                  [](void* raw) -> void* {
                      (*static_cast<std::function<void()>*>(raw))();
                      return nullptr;
                  },
                  &work),
              0);
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
}

TEST(DeepNestingTest, HundredThousandLevelsReadWithoutRecursion) {
    constexpr std::size_t Levels = 100000;
    const std::string closed =
        "<R type=\"ReadCard\">" + Repeated("<a>", Levels) + Repeated("</A>", Levels) + "</r>";
    const std::string open = "<R type=\"ReadCard\">" + Repeated("<a>", Levels);
    const std::string mismatched =
        "<R>" + Repeated("<a>", Levels) + "</b>" + Repeated("</a>", Levels - 1) + "</R>";
    std::string type;
    std::size_t children = 0;
    bool openFailed = false, mismatchFailed = false;
    OnConnectionSizedStack([&] {
        {
            const TXmlDocument document(closed);
            type = RequestType(document.Root());
            children = document.Root().ChildCount();
        }
        try {
            const TXmlDocument document(open);
        } catch (const EXmlParseError&) {
            openFailed = true;
        }
        try {
            const TXmlDocument document(mismatched);
        } catch (const EXmlParseError&) {
            mismatchFailed = true;
        }
    });
    EXPECT_EQ(type, "ReadCard");
    EXPECT_EQ(children, 1u);
    EXPECT_TRUE(openFailed);
    EXPECT_TRUE(mismatchFailed);
}

}  // namespace
}  // namespace doorlock
