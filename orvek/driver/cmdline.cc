/*
 * Turns orvek's command line into options, batch operations and the configuration file name, and
 * writes the banner and usage texts. ParseArgs walks the arguments once from left to right: it
 * fills `o.cfg`, records batch operations in BatchArgs and ends early with a Parse code for help,
 * an unknown flag or no configuration. RunMode looks over the same arguments beforehand and uses
 * OpArgs the same way, so both agree on which words belong to a batch operation. -n and -t are not
 * handled by ParseArgs; RunMode alone reads them.
 */
#include "orvek/driver/cmdline.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "orvek/core/address.h"
#include "orvek/core/log.h"
#include "orvek/platform/text.h"

namespace orvek {

namespace {

// The width every banner line is padded to, and the length of the dashed rule under the banner.
constexpr int kBannerWidth = 73;

// A shorter line is filled with blanks to 73 characters; a longer one is kept whole.
std::string Pad(std::string s) {
  if (s.size() < kBannerWidth) s.append(kBannerWidth - s.size(), ' ');
  return s + "\n";
}

// How many of the arguments after the batch operation argv[i] it takes: two for @ADD,
// @DROP and @LIST, one for @KILL (fewer when the line ends first), and for @NOTIFY all
// that begin with a digit.
int OpArgs(int argc, char** argv, int i) {
  // The count of arguments still after argv[i]. For example, with argc 5 and i 2 it is 2.
  int left = argc - 1 - i;
  // A lone "@" has '\0' here and takes no arguments.
  switch (UpperChar(argv[i][1])) {
    case 'A':
    case 'D':
    case 'L':
      return std::min(2, left);
    case 'K':
      return std::min(1, left);
    // "@NOTIFY 2:280/5 1/2 squish.cfg" takes two arguments and stops at squish.cfg, the first word
    // not starting with a digit.
    case 'N': {
      int n = 0;
      while (n < left && argv[i + 1 + n][0] >= '0' && argv[i + 1 + n][0] <= '9') ++n;
      return n;
    }
    default:
      return 0;
  }
}

// The banner's version line, as --version prints it.
std::string VersionLine() {
  return std::string("ORVEK v") + kVersion + "  (C) The Orvek developers";
}

std::string Banner() {
  return Pad("Orvek - Echomail Area Manager for Squish-compatible hubs") + Pad(VersionLine()) +
         std::string(kBannerWidth, '-') + "\n";
}

// The usage text after the banner. `full` adds the options that -? has never listed.
std::string Usage(bool full) {
  // -? prints kHead then kTail. The full text of --help puts kMore between them and kLong at the
  // end.
  static const char* const kHead[] = {
      "Syntax: ORVEK [options] <Squish CFG file>",
      "Options:",
      "          -a<z:n/n.p>Additional AKA node number(s)",
      "          -c<fname>  Extra Squish/Orvek configuration file",
      "          -f         Disallow area forwarding",
  };
  static const char* const kMore[] = {
      "          -n  preview the run: print what it would write, change nothing",
      "          -t  check the configuration and report problems",
  };
  static const char* const kTail[] = {
      "          @ADD <area_name> <node_address>",
      "                     Links the node to that specific area without any",
      "                     validation",
      "          @DROP <area_name> <node_address>",
      "                     Unlinks the node from that area",
      "          @LIST <filename> <groups>",
      "                     Creates a text file containing a list of areas",
      "                     and their descriptions.",
      "          @NOTIFY [node [node...]]",
      "                     Sends a linked area message to all or specified",
      "                     nodes.",
      "          @KILL \"<area_name> [area_name] [area_name] [...]\"",
      "                     Deletes an area from the squish.cfg file and",
      "                     notifies all linked nodes of the drop.",
      "                     If you specifiy more than one area, you must enclose",
      "                     all area names with one set of quotes.",
      "          -?         This help page",
  };
  static const char* const kLong[] = {
      "          --help     This help page, on standard output",
      "          --version  The version line",
  };
  std::string text;
  // Generic over the arrays, so each array's own length bounds the loop.
  auto add = [&text](const auto& lines) {
    for (const char* line : lines) {
      text += line;
      text += '\n';
    }
  };
  add(kHead);
  if (full) add(kMore);
  add(kTail);
  if (full) add(kLong);
  return text;
}

}  // namespace

void hdr(Env& env) { env.Err(Banner()); }

void hdrmsg(Env& env) { env.Err(Banner() + Usage(false)); }

Parse ParseArgs(Orvek& o, int argc, char** argv, BatchArgs& b) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The long forms answer on standard output, where a user pipes help into a pager.
    if (arg == "--help") {
      o.env.Out(Banner() + Usage(true));
      return Parse::Usage0;
    }
    if (arg == "--version") {
      o.env.Out(VersionLine() + "\n");
      return Parse::Usage0;
    }
    if (!arg.empty() && arg[0] == '-') {
      char c = arg.size() > 1 ? arg[1] : '\0';
      // Flags are matched without regard to case, so -T is the same as -t.
      switch (std::tolower(static_cast<unsigned char>(c))) {
        case '?':
          hdrmsg(o.env);
          return Parse::Usage0;
        case 'a': {
          // The list ends at the first zero zone, so it holds one address less than its slots.
          if (o.cfg.maxnodes >= static_cast<int>(o.cfg.mynode.size()) - 1) {
            outlog(o, strf("Too many addresses, -a%s ignored", arg.c_str() + 2), "?");
            break;
          }
          // The text after "-a" is parsed into the next free slot, with the first own address
          // passed along.
          getnode(o, std::string_view(arg).substr(2), o.cfg.mynode[o.cfg.maxnodes],
                  o.cfg.mynode[0]);
          ++o.cfg.maxnodes;
          o.cfg.mynode[o.cfg.maxnodes].zone = 0;
          break;
        }
        case 'c':
          o.cfg.orvekcfg = arg.substr(2);
          break;
        case 'f':
          o.cfg.NOAFWRD = 1;
          break;
        case 'n':  // preview and check: chosen before the run (RunMode)
        case 't':
          break;
        default: {
          std::string msg = "Unknown flag: '-";
          msg += c;
          msg += "'\n";
          o.env.Err(msg);
          hdrmsg(o.env);
          return Parse::Unknown1;
        }
      }
      continue;
    }
    if (!arg.empty() && arg[0] == '@') {
      // The operation's arguments are taken out and i moves past them, so they are read neither as
      // options nor as the configuration file.
      int take = OpArgs(argc, argv, i);
      std::vector<std::string> args(argv + i + 1, argv + i + 1 + take);
      i += take;
      BatchArgs::Op* op = nullptr;
      size_t want = 0;
      switch (UpperChar(arg[1])) {
        case 'A':
          op = &b.add;
          want = 2;
          break;
        case 'D':
          op = &b.drop;
          want = 2;
          break;
        case 'L':
          op = &b.list;
          want = 2;
          break;
        case 'K':
          op = &b.kill;
          want = 1;
          break;
        case 'N':
          b.notify = true;
          b.notify_nodes = std::move(args);
          break;
        default:
          break;  // an unknown operation is ignored without a message
      }
      if (op) {
        *op = BatchArgs::Op{};
        op->given = true;
        op->args = std::move(args);
        // "@ADD FOO" at the end of the line takes one argument where two are wanted, so the
        // operation is kept as given but incomplete.
        op->complete = op->args.size() == want;
        if (!op->complete)
          o.env.Err(strf("Missing argument after '%s': operation ignored\n", arg.c_str()));
      }
      continue;
    }
    // Any other word is the configuration file; when there are several, the last one wins.
    o.cfg.squishcfg = arg;
  }
  if (!o.cfg.squishcfg) {
    hdrmsg(o.env);
    return Parse::NoConfig2;
  }
  return Parse::Run;
}

// Skips batch arguments through OpArgs exactly as ParseArgs does, so "@KILL -t" is not read as a
// check.
Mode RunMode(int argc, char** argv) {
  Mode m = Mode::Run;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] == '@') {
      i += OpArgs(argc, argv, i);
      continue;
    }
    if (a[0] != '-') continue;
    switch (std::tolower(static_cast<unsigned char>(a[1]))) {
      case 'n':
        // -n only turns a run into a preview, so "-t -n" stays a check.
        if (m == Mode::Run) m = Mode::Preview;
        break;
      case 't':
        m = Mode::Check;
        break;
      case 'a':
      case 'c':
      case 'f':
        break;
      // -?, a lone "-" or an unknown flag stops the scan with a plain run, so ParseArgs prints its
      // usage text and exit code.
      default:
        return Mode::Run;
    }
  }
  return m;
}

}  // namespace orvek
