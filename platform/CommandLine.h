// Windows command lines: splitting one into its arguments (CommandLineToArgvW) and quoting one
// argument so that the split gives it back unchanged. Texts are UTF-8; only the ASCII blank, tab,
// backslash and double quote have a meaning, so any other byte passes through as it is.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Splits a command line by the Windows rules. The first argument is the program and has no
// escapes: it runs to the next blank or tab, or, when it starts with a double quote, to the next
// double quote. The others are separated by blanks and tabs; a double quote opens or closes a
// quoted part; inside one, two double quotes give one; 2n backslashes before a double quote give
// n backslashes and the quote keeps its meaning, 2n+1 give n backslashes and a literal double
// quote; other backslashes are literal. An empty or blank line gives no argument at all (Windows
// would answer with the running program's path).
std::vector<std::string> SplitCommandLine(const std::string& line);

// The argument in double quotes, with backslashes doubled where they come before a double quote
// or the closing quote, and each double quote preceded by a backslash. Always quoted, also
// without blanks; an empty argument gives "". SplitCommandLine gives it back as a later (not the
// first) argument.
std::string QuoteArgument(const std::string& argument);

}  // namespace platform
