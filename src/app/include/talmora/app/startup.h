#pragma once
// Start-up pieces for main: the port search, the banner, fatal and the
// already-running branch. Call from the main thread during start-up.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "talmora/app/addrs.h"
#include "talmora/util/env.h"
#include "talmora/util/result.h"

namespace talmora {

// Opens the listening socket on one port (main passes a closure over
// http::Listener::open that keeps the listener it opened).
using PortOpener = std::function<Status(int port)>;

// Tries first .. first+19 in order; returns the port that opened. Otherwise
// the error text is "couldn't open port <first>: <last error>" in uiLang.
Result<int> openServicePort(int first, const PortOpener& open);
// For -updated: the instance being replaced still holds `port`, so retry
// exactly that port (every 200 ms of env's clock) for up to `wait`, then
// fall back to openServicePort(port, open).
Result<int> openServicePortAfterUpdate(int port, const PortOpener& open, Env& env,
                                       std::chrono::milliseconds wait = std::chrono::seconds(15));

// "123456" -> "123 456"; other lengths unchanged.
std::string groupPIN(const std::string& pin);
// The start-up banner in uiLang (uses outboxName and migrated), including
// the address lines of printAddrs and the host console's own address on
// `port`. With `withQR` and an address to show, the first address also
// appears as a QR code below the address lines; with a `pairToken` the code
// carries it after "#t=", so that opening it logs the phone in.
std::string bannerText(const std::vector<addrInfo>& addrs, const std::string& pin, const std::string& saveDir,
                       int port, bool withQR = false, const std::string& pairToken = "");
// The address the code of bannerText carries.
std::string bannerQRText(const addrInfo& first, const std::string& pairToken);
// Whether standard output is a terminal where a QR code can be drawn (on
// Windows, a console that takes escape sequences); in console_host_*.cpp.
bool stdoutIsTerminal();
// Prints bannerText to stdout.
void printBanner(const std::vector<addrInfo>& addrs, const std::string& pin, const std::string& saveDir, int port,
                 bool withQR, const std::string& pairToken);

// The error block of fatal, in uiLang.
std::string fatalText(const std::string& message);
// Prints fatalText to stdout, reads one line from stdin, exits with 1.
[[noreturn]] void fatal(const std::string& message);

// The console title: "Talmora Transfer — ..." by the settings language.
std::string consoleTitle(const std::string& lang);

// The already-running branch: hands `paths` to the instance at `port` (or,
// without paths, opens its page), prints the outcome, waits as the user
// needs to read it (on env's clock) and returns the exit status (0).
int handOver(int port, const std::vector<std::string>& paths, Env& env);

}  // namespace talmora
