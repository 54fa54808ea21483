// Fuzz target: the Windows command line (parseCommandLine, encodeArgument,
// buildCommandLine in src/platform/cmdline.cpp).
//
// Properties, checked on every input (a violation aborts):
//   1. The input cut at NUL bytes is an argument list `args` (never empty):
//      parseCommandLine(buildCommandLine(args)) == args, the program name
//      included.
//   2. The input as a whole command line parses to a list that, unless
//      empty, survives the same encode and parse unchanged.
//   3. An encoded argument holds a blank only inside quotes: it parses as
//      exactly one argument after a program name.
#include "fuzz.h"
#include "platform/cmdline.h"

using namespace wexil;
using wexil::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text(data, size);

    std::vector<std::string> args = fuzz::split(input, '\0');
    check(parseCommandLine(buildCommandLine(args), "self") == args,
          "parse(build(args)) == args");

    std::vector<std::string> parsed = parseCommandLine(input, "self");
    if (!parsed.empty()) {
        check(parseCommandLine(buildCommandLine(parsed), "self") == parsed,
              "parse(build(parse(line))) == parse(line)");
    }

    for (const std::string& arg : args) {
        std::vector<std::string> one = parseCommandLine("p " + encodeArgument(arg), "self");
        check(one.size() == 2 && one[0] == "p" && one[1] == arg,
              "an encoded argument parses as exactly itself");
    }
    return 0;
}
