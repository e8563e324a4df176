/*
 * Builds the shell text the launcher uses to start a program in the background and reads a process
 * id back out of a process listing. SplitLaunchArguments turns a caller's argument text into a
 * vector. BuildBackgroundCommand converts each piece and wraps it with QuoteForShell, so the shell
 * splits the command only where the vector does. FindProcessInListing works on the other side,
 * scanning listing text line by line for a path.
 */
#include "launcher/LaunchCommand.h"

#include "portability/ChildProcess.h"

#include <cctype>
#include <climits>

std::vector<CAtlString> SplitLaunchArguments(const CAtlString& text)
{
    std::vector<CAtlString> arguments;
    CAtlString current;
    bool inArgument = false;
    bool quoted = false;
    for (int i = 0; i < text.GetLength(); ++i) {
        const wchar_t ch = text[i];
        if (ch == L'"') {
            quoted = !quoted;
            // Setting inArgument on a quote is what makes a bare "" yield one empty argument,
            // where a lone blank yields none.
            inArgument = true;
        } else if (!quoted && (ch == L' ' || ch == L'\t')) {
            if (inArgument)
                arguments.push_back(current);
            current.Empty();
            inArgument = false;
        } else {
            current += ch;
            // A newline is ordinary text here, so "line\nbreak" stays one argument.
            inArgument = true;
        }
    }
    if (inArgument)
        arguments.push_back(current);
    return arguments;
}

std::string QuoteForShell(const std::string& bytes)
{
    std::string quoted("'");
    for (const char ch : bytes) {
        if (ch == '\'')
            quoted += "'\\''";
        else
            quoted += ch;
    }
    quoted += '\'';
    return quoted;
}

std::string BuildBackgroundCommand(const std::string& program,
                                   const std::vector<CAtlString>& arguments)
{
    std::string command = QuoteForShell(program);
    for (const CAtlString& argument : arguments) {
        command += ' ';
        command += QuoteForShell(CChildProcess::ToProcessText(argument));
    }
    // The trailing & makes the shell return without waiting for the program.
    command += " &";
    return command;
}

int FindProcessInListing(const std::string& listing, const std::string& path)
{
    int found = 0;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(start, end - start);
        start = end + 1;
        // A plain substring match, so a line for /q/MagnifierPro also matches the path
        // /q/Magnifier.
        if (line.find(path) == std::string::npos)
            continue;
        size_t at = 0;
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        long pid = 0;
        bool digits = false;
        for (; at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])); ++at) {
            digits = true;
            pid = pid * 10 + (line[at] - '0');
            if (pid > INT_MAX) {
                // A number past INT_MAX counts as no number, so this line leaves found unchanged.
                digits = false;
                break;
            }
        }
        if (digits)
            found = static_cast<int>(pid);
    }
    return found;
}
