// orvektag on any echo list and configuration, with and without -A.
//
// Input: one byte choosing the option, the echo list, a NUL, and the configuration.
// Checked: the backup holds the configuration as it was; the new configuration holds every
// line that is not a ;EchoSDesc line as it stood, in order; the descriptions it inserts
// carry no control bytes; a run that finds nothing leaves the file alone.
#include <cctype>
#include <set>

#include "fuzz/fuzz_util.h"

int orvektag_main(int argc, char** argv);

namespace {

bool IsSdesc(const std::string& line) {
  static const char kKey[] = ";ECHOSDESC";
  if (line.size() < sizeof kKey - 1) return false;
  for (size_t i = 0; i + 1 < sizeof kKey; ++i)
    if (std::toupper(static_cast<unsigned char>(line[i])) != kKey[i]) return false;
  return true;
}

// The lines of a text file without their line ends (a CR counts only before the LF).
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size();
    std::string l = s.substr(at, end - at);
    if (end < s.size() && !l.empty() && l.back() == '\r') l.pop_back();
    out.push_back(l);
    at = end + 1;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orvek;
  if (size < 1) return 0;
  const std::string dir = fuzz::Scratch();
  const uint8_t sel = data[0];
  std::vector<std::string> parts = fuzz::Split(data + 1, size - 1, 2);
  const std::string list = dir + "/fidonet.na";
  const std::string cfg = dir + "/squish.cfg";
  const std::string old = dir + "/squish.OLD";
  fuzz::Put(list, parts[0]);
  fuzz::Put(cfg, parts[1]);
  ::unlink(old.c_str());

  std::vector<std::string> args = {"orvektag", list, cfg};
  if (sel & 1) args.push_back(sel & 2 ? "/a" : "-A");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  orvektag_main(static_cast<int>(args.size()), argv.data());

  const std::string now = fuzz::Get(cfg);
  if (::access(old.c_str(), F_OK) != 0) {
    fuzz::Check(now == parts[1], "the configuration changed without a backup");
    return 0;
  }
  fuzz::Check(fuzz::Get(old) == parts[1], "the backup is not the configuration as it was");
  std::vector<std::string> was, is;
  std::multiset<std::string> olddesc;
  for (const std::string& l : Lines(parts[1]))
    if (IsSdesc(l))
      olddesc.insert(l);
    else
      was.push_back(l);
  for (const std::string& l : Lines(now)) {
    if (!IsSdesc(l)) {
      is.push_back(l);
      continue;
    }
    auto kept = olddesc.find(l);
    if (kept != olddesc.end()) {
      olddesc.erase(kept);
      continue;
    }
    for (char ch : l) {
      const unsigned char b = static_cast<unsigned char>(ch);
      fuzz::Check(b >= 0x20 || b == '\t', "a control byte in a description");
    }
  }
  fuzz::Check(was == is, "a line of the configuration was lost or changed");
  return 0;
}
