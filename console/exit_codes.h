#pragma once
// The exit codes of the console programs besides 0 (success) and 1 (a failure at run time).

// A wrong command line: an unknown or malformed option value, an unknown target or adapter, an
// image or command file that cannot be read, a required option missing (sysexits' EX_USAGE).
constexpr int kExitUsage = 64;

// The option framework rejected the command line before any handler ran (sysexits' EX_CONFIG,
// Poco::Util::Application::EXIT_CONFIG).
constexpr int kExitConfig = 78;
