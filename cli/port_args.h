// "--port PORT [--baud N]" of the verbs that talk to a handset.
#pragma once

#include <string>
#include <vector>

constexpr int DEFAULT_BAUD = 38400;

struct PortArgs {
    std::string port;
    int baud = DEFAULT_BAUD;
    std::vector<std::string> rest; // every other argument, in order, for the verb to read
};

// Empty on success, else a one-line error text.
std::string ParsePortArgs(int argc, char** argv, PortArgs& out);
