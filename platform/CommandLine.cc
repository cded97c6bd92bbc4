/*
 * Implements both halves of Windows argument passing. SplitCommandLine scans the line once by
 * index and treats the program name apart from the later arguments. QuoteArgument builds text that
 * the later-argument rules turn back into the original.
 */
#include "platform/CommandLine.h"

namespace platform {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> arguments;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && IsBlank(line[i]))
    ++i;
  if (i == n)
    return arguments;

  // The program: no escapes, a quote only ends what a quote began.
  std::string program;
  // An unclosed quote makes the rest of the line the program. Text right after a closing quote
  // begins the next argument, even without a blank.
  if (line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"')
      program += line[i++];
    if (i < n)
      ++i;
  } else {
    while (i < n && !IsBlank(line[i]))
      program += line[i++];
  }
  arguments.push_back(program);

  while (true) {
    while (i < n && IsBlank(line[i]))
      ++i;
    if (i == n)
      break;
    std::string argument;
    bool quoted = false;
    // While quoted is set, blanks belong to the argument. An argument still inside a quote at the
    // line end simply ends there.
    while (i < n && (quoted || !IsBlank(line[i]))) {
      if (line[i] == '\\') {
        // The backslashes are counted first. For example, three before a quote give one backslash
        // and a literal quote, and four give two backslashes while the quote toggles quoting.
        size_t backslashes = 0;
        while (i < n && line[i] == '\\') {
          ++backslashes;
          ++i;
        }
        if (i < n && line[i] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument += '"';
            ++i;
          }
          // An even count leaves the quote to the next round, where it opens or closes.
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (line[i] == '"') {
        // Inside quotes, two quotes give one literal quote and quoting stays on: "a""b" yields
        // a"b.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          argument += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += line[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

std::string QuoteArgument(const std::string& argument) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, plus one to escape it. For example, a\"b becomes
      // "a\\\"b", which splits back to a\"b.
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

}  // namespace platform
