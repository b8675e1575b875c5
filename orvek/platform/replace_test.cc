#include "orvek/platform/replace.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

TEST(Path, BackupNameTakesTheExtensionOld) {
  const struct {
    const char *path, *want;
  } cases[] = {
      {"squish.cfg", "squish.OLD"},
      {"/etc/fido/squish.cfg", "/etc/fido/squish.OLD"},
      {"C:\\FIDO\\SQUISH.CFG", "C:\\FIDO\\SQUISH.OLD"},
      {"my.squish.cfg", "my.squish.OLD"},  // the last dot starts the extension
      {"squish", "squish.OLD"},
      {"/fido.d/squish", "/fido.d/squish.OLD"},
      {".squishrc", ".squishrc.OLD"},  // a leading dot starts the name
  };
  for (const auto& c : cases) EXPECT_EQ(BackupName(c.path), c.want) << c.path;
}

}  // namespace
}  // namespace orvek
