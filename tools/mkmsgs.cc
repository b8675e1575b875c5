// mkmsgs: writes the netmail messages of a description (tools/msgsrc.h explains the
// format) into their areas below a directory: *.MSG files, or messages of Squish bases,
// which are made with orvek's own base routines.
//
//   mkmsgs <description> <directory>
//
// With ORVEK_FIXED_TIME and TZ set, the same description always gives the same bytes.
#include <fcntl.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "orvek/platform/env.h"
#include "tools/msgsrc.h"

int main(int argc, char** argv) {
  try {
    orvek::PosixEnv env;
    if (argc != 3) {
      env.Err("Usage: mkmsgs <description> <directory>\n");
      return 2;
    }
    std::string text;
    int fd = env.Open(argv[1], O_RDONLY);
    off_t len = fd < 0 ? -1 : env.FileSize(fd);
    if (len >= 0) text.resize(static_cast<size_t>(len));
    bool read = len >= 0 && orvek::ReadFull(env, fd, text.data(), text.size());
    if (fd >= 0) env.Close(fd);
    if (!read) {
      env.Err(std::string("mkmsgs: cannot read ") + argv[1] + "\n");
      return 2;
    }
    std::vector<orvek::tools::MsgSpec> specs;
    std::string error;
    if (!orvek::tools::ParseMsgSpecs(text, specs, error)) {
      env.Err(std::string("mkmsgs: ") + argv[1] + ", " + error + "\n");
      return 2;
    }
    for (const auto& m : specs) {
      if (!orvek::tools::WriteMsgSpec(env, argv[2], m, error)) {
        env.Err("mkmsgs: " + error + "\n");
        return 1;
      }
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mkmsgs: %s\n", e.what());
    return 1;
  }
}
