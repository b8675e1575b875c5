// Times the unified difference of two large configurations (100,000 lines, half of them the
// same line, which cannot anchor the comparison) with few changes and with a change on every
// third area line, and checks that each patches back to the new text.
// Usage: bench_udiff
#include <chrono>
#include <cstdio>
#include <string>

#include "orvek/driver/udiff.h"
#include "tests/support/test_util.h"

using namespace orvek;

int main() {
  int status = 0;
  for (int every : {5000, 3}) {
    std::string a, b;
    for (int i = 0; i < 50000; ++i) {
      std::string line =
          "EchoArea AREA." + std::to_string(i) + " /fido/a" + std::to_string(i) + "\r\n";
      std::string same = ";EchoGrp A\r\n";
      a += line + same;
      b += (i % every == 1 ? "EchoArea AREA." + std::to_string(i) + " changed\r\n" : line) + same;
    }
    auto t0 = std::chrono::steady_clock::now();
    std::string d = udiff("squish.cfg", "squish.cfg", a, b);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::string back;
    const bool sound = testing::ApplyUdiff(a, d, &back) && back == b;
    std::printf("diff of 100000 lines, one area line in %d changed: %.3f s (%zu bytes)%s\n", every,
                s, d.size(), sound ? "" : " DOES NOT PATCH BACK");
    if (!sound) status = 1;
  }
  return status;
}
