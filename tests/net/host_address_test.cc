#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/socket.h"

using namespace std::chrono_literals;

namespace {

constexpr Address kLoopback = 0x7F000001;

// Each test process has an /etc/hosts of its own (tests/support/netns-run);
// these tests rewrite it in place and put it back afterwards.
class HostsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* inside = std::getenv("NETNS_RUN_INSIDE");
    if (inside == nullptr || std::string(inside) != "1") {
      GTEST_SKIP() << "rewrites /etc/hosts: run it through tests/support/netns-run";
    }
    std::ifstream in("/etc/hosts", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    saved_ = text.str();
    ASSERT_FALSE(saved_.empty());
  }
  void TearDown() override {
    if (!saved_.empty()) Write(saved_);
  }
  // Replaces the file's content, keeping the file (it is a bind mount).
  static void Write(const std::string& content) {
    std::ofstream out("/etc/hosts", std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.flush());
  }

  std::string saved_;
};

TEST_F(HostsFile, AFailedLookupIsAskedAgainEveryTime) {
  EXPECT_EQ(HostAddress(u"late.example"), 0u);
  EXPECT_EQ(HostAddress(u"late.example"), 0u);
  Write(saved_ + "127.0.0.5\tlate.example\n");
  EXPECT_EQ(HostAddress(u"late.example"), 0x7F000005u);
}

TEST_F(HostsFile, AnAddressFoundIsKeptOnlyBriefly) {
  Write(saved_ + "127.0.0.6\tmoving.example\n");
  ASSERT_EQ(HostAddress(u"moving.example"), 0x7F000006u);
  Write(saved_ + "127.0.0.7\tmoving.example\n");
  const auto start = std::chrono::steady_clock::now();
  Address seen = 0x7F000006u;
  while (seen == 0x7F000006u && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(1ms);
    seen = HostAddress(u"moving.example");
  }
  EXPECT_EQ(seen, 0x7F000007u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// Threads asking for different names at once each get their own name's answer.
TEST_F(HostsFile, ThreadsAskingAtOnceGetTheirOwnNamesAnswer) {
  Write(saved_ + "127.0.0.8\tother.example\n");
  static const struct {
    const char16_t* name;
    Address address;
  } cases[] = {{u"" TEST_ARCHIVE_HOST, kLoopback},
               {u"other.example", 0x7F000008u},
               {u"no-such-host.invalid", 0}};
  std::vector<std::thread> threads;
  std::vector<std::string> wrong(8);  // per thread, the first name answered wrongly
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 60 && wrong[t].empty(); ++i) {
        const auto& c = cases[(i + t) % 3];
        if (HostAddress(c.name) != c.address) wrong[t] = TextToBytes(c.name);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], "") << "thread " << t;
}

}  // namespace
