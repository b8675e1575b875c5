// orvekpend on any queue file, with each of its commands: LIST, LIST N, DEL, ADD and PRUNE
// (and a command it does not know), its words in either case.
//
// Input: one byte choosing the command, its arguments one a line, a NUL, and the queue
// file. Checked: LIST and unknown commands leave the file as it was; DEL marks at most one
// record; ADD puts one pending record after the last whole one; PRUNE leaves the pending
// records in their order and nothing else (a file without deleted records as it was).
#include "fuzz/fuzz_util.h"

int orvekpend_main(int argc, char** argv);

namespace {

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size() && out.size() < 9) {
    size_t end = s.find('\n', at);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(at, end - at));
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
  const std::string que = dir + "/orvek.que";
  ::unlink(que.c_str());
  if (!(sel & 0x80)) fuzz::Put(que, parts[1]);  // else: no queue file at all
  const std::string before = fuzz::Get(que);

  static const char* const kCommands[6] = {"LIST", "LIST", "DEL", "ADD", "PRUNE", "SHOW"};
  const int c = (sel & 0x7F) % 6;
  std::string cmd = kCommands[c];
  if (sel & 0x40)
    for (char& ch : cmd) ch = static_cast<char>(ch - 'A' + 'a');
  std::vector<std::string> args = {"orvekpend", que, cmd};
  if (c == 1) args.push_back("N");
  for (const std::string& a : Lines(parts[0])) args.push_back(a);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  orvekpend_main(static_cast<int>(args.size()), argv.data());

  const std::string after = fuzz::Get(que);
  const size_t rec = 256;
  const size_t whole = before.size() / rec * rec;
  switch (c) {
    case 2: {  // DEL
      fuzz::Check(after.size() == before.size(), "DEL changed the file's length");
      size_t changed = 0;
      for (size_t i = 0; i < after.size(); ++i) {
        if (after[i] == before[i]) continue;
        fuzz::Check(i % rec == 0 && i < whole && after[i] == 1, "DEL changed a byte of a record");
        ++changed;
      }
      fuzz::Check(changed <= 1, "DEL marked more than one record");
      break;
    }
    case 3:  // ADD
      if (args.size() < 10 || (sel & 0x80)) {
        fuzz::Check(after == before, "an ADD that was refused changed the file");
        break;
      }
      fuzz::Check(after.size() == whole + rec && after.compare(0, whole, before, 0, whole) == 0,
                  "ADD did not put one record after the last whole one");
      fuzz::Check(after[whole] == 0, "ADD wrote a deleted record");
      for (size_t i = 197; i < rec; ++i)
        fuzz::Check(after[whole + i] == 0, "ADD wrote into the reserved bytes");
      break;
    case 4: {  // PRUNE
      std::string pending;
      bool deleted = false;
      for (size_t p = 0; p < whole; p += rec) {
        if (before[p] == 0)
          pending.append(before, p, rec);
        else
          deleted = true;
      }
      fuzz::Check(deleted ? after == pending : after == before,
                  "PRUNE did not keep exactly the pending records in order");
      break;
    }
    default:
      fuzz::Check(after == before, "a command that only reads changed the file");
      break;
  }
  return 0;
}
