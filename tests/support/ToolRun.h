#pragma once

#include <string>
#include <vector>

namespace doorlock::testing {

// What a command-line tool printed and how it ended.
struct TToolResult {
    int Exit = -1;  // -1 when it did not run or did not end by exiting
    std::string Out;
    std::string Err;
};

// A program of the build: every program lies beside the test that runs it.
std::string BuildProgramPath(const std::string& name);

// Runs the tool with the arguments, standard output and error caught, and waits for it.
TToolResult RunTool(const std::string& tool, const std::vector<std::string>& arguments);

}  // namespace doorlock::testing
