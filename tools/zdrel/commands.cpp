#include "commands.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "check.h"
#include "printer.h"
#include "profile/registry.h"
#include "profile_view.h"
#include "text_form.h"
#include "values/values.h"
#include "zdrel32.h"

namespace zdrel::tool {
namespace {

using json = nlohmann::ordered_json;

constexpr size_t kTextArea = 256;  // the longest text the library returns, with its zero byte

// What a command found, for the printer; or the one line that says why it
// found nothing or was refused.
struct Outcome {
  int status = kFound;
  std::string error;
  json data;
};

Outcome Failure(int status, std::string error) { return {status, std::move(error), nullptr}; }

std::string Quoted(const std::string& name, const CodePage& code_page) {
  std::string quoted(1, '"');
  quoted.append(Escape(name, code_page)).push_back('"');
  return quoted;
}

class Commands {
 public:
  Commands(const Request& request, const CodePage& code_page) : request_(request), code_page_(code_page) {}

  Outcome Run() {
    switch (request_.command) {
      case Command::kProducts: return Products();
      case Command::kRegister: return Register();
      case Command::kUnregister: return Unregister();
      case Command::kSet: return Set();
      case Command::kGet: return Get();
      case Command::kNewest: return Newest();
      case Command::kDump: return Dump();
      case Command::kCheck: return Check();
      case Command::kWatch: return Watch();
      case Command::kNone: break;
    }
    return Failure(kUsageError, "no command given");
  }

 private:
  // A name as the caller typed it, unescaped and in the profile's code page.
  std::optional<std::string> ProfileBytes(const std::string& typed, const char* what, Outcome* out_failure) {
    const std::optional<std::string> bytes = Unescape(typed);
    if (!bytes) {
      *out_failure = Failure(kUsageError, std::string(what) + " " + typed + ": a backslash must begin \\\\ or \\xHH");
      return std::nullopt;
    }
    const std::optional<std::string> encoded = code_page_.FromUtf8(*bytes);
    if (!encoded) {
      *out_failure = Failure(kNotFoundOrRefused, std::string(what) + " " + typed + " has a character the code page lacks");
      return std::nullopt;
    }
    return encoded;
  }

  // A name as typed, in the profile's bytes, or why the library refuses it.
  bool AcceptName(const std::string& typed, const char* what, const char* (*problem_of)(const char*),
                  std::string* out_name, Outcome* out_failure) {
    const std::optional<std::string> name = ProfileBytes(typed, what, out_failure);
    if (!name) return false;
    *out_name = *name;
    if (const char* problem = problem_of(out_name->c_str())) {
      *out_failure = Failure(kNotFoundOrRefused, std::string(what) + " name " + Quoted(*out_name, code_page_) +
                                                     " is refused: " + problem);
      return false;
    }
    return true;
  }

  bool Names(bool with_product, bool with_key, Outcome* out_failure) {
    if (with_product && !AcceptName(request_.product, "product", ProductNameProblem, &product_, out_failure)) {
      return false;
    }
    return !with_key || AcceptName(request_.key, "key", KeyNameProblem, &key_, out_failure);
  }

  Outcome NotEnrolled() {
    return Failure(kNotFoundOrRefused, "product " + Quoted(product_, code_page_) + " is not enrolled");
  }

  Outcome Products() {
    json products = json::array();
    for (const std::string& name : ProductNames()) {
      products.push_back({{"product", Escape(name, code_page_)}, {"enrolled", IsEnrolled(name)}});
    }
    return {kFound, "", products};
  }

  Outcome Register() {
    Outcome failure;
    if (!Names(true, false, &failure)) return failure;
    if (UP_RegisterProduct(product_.c_str()) != 1) return Failure(kNotFoundOrRefused, "the profile could not be written");
    return {kFound, "", {{"product", Escape(product_, code_page_)}, {"enrolled", true}}};
  }

  Outcome Unregister() {
    Outcome failure;
    if (!Names(true, false, &failure)) return failure;
    if (!IsEnrolled(product_)) return NotEnrolled();
    if (UP_UnRegisterProduct(product_.c_str()) != 1) return Failure(kNotFoundOrRefused, "the profile could not be written");
    return {kFound, "", {{"product", Escape(product_, code_page_)}, {"enrolled", false}}};
  }

  Outcome Set() {
    Outcome failure;
    if (!Names(true, true, &failure)) return failure;
    const int forms = !request_.value.empty() + !request_.number_text.empty() + !request_.date_text.empty();
    if (forms != 1) return Failure(kUsageError, "set takes one of VALUE, --number N and --date A/B/C");
    if (!IsEnrolled(product_)) return NotEnrolled();
    json stored = {{"product", Escape(product_, code_page_)}, {"key", Escape(key_, code_page_)}};
    int32_t result = 0;
    if (!request_.number_text.empty()) {
      double number = 0;
      const std::string& text = request_.number_text;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (error != std::errc() || end != text.data() + text.size()) return Failure(kUsageError, "not a number: " + text);
      result = UP_SetSpecificDouble(product_.c_str(), key_.c_str(), number);
      stored["number"] = number;
    } else if (!request_.date_text.empty()) {
      unsigned parts[3];
      char tail = 0;
      if (std::sscanf(request_.date_text.c_str(), "%u/%u/%u%c", &parts[0], &parts[1], &parts[2], &tail) != 3) {
        return Failure(kUsageError, "not a date A/B/C: " + request_.date_text);
      }
      result = UP_SetSpecificDate(product_.c_str(), key_.c_str(), parts[0], parts[1], parts[2]);
      stored["date"] = {parts[0], parts[1], parts[2]};
    } else {
      const std::optional<std::string> value = ProfileBytes(request_.value, "value", &failure);
      if (!value) return failure;
      if (const char* problem = ValueTextProblem(value->c_str())) {
        return Failure(kNotFoundOrRefused, "the value is refused: " + std::string(problem));
      }
      result = UP_SetSpecificString(product_.c_str(), key_.c_str(), value->c_str());
      stored["value"] = Escape(*value, code_page_);
    }
    if (result != 1) return Failure(kNotFoundOrRefused, "the value was not stored (the profile could not be written)");
    return {kFound, "", stored};
  }

  // The value forms asked for, read through the public functions.
  void AddForms(const std::string& product, json* found) {
    if (request_.as_number) {
      double number = 0;
      if (UP_GetSpecificDouble(product.c_str(), key_.c_str(), &number, nullptr) == 1) (*found)["number"] = number;
    }
    if (request_.as_date) {
      int32_t a = 0, b = 0, c = 0;
      if (UP_GetSpecificDate(product.c_str(), key_.c_str(), &a, &b, &c, nullptr) == 1) {
        (*found)["date"] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
      } else {
        (*found)["date"] = nullptr;
      }
    }
  }

  json Stamp(uint32_t timestamp) const {
    if (request_.raw) return timestamp;
    return TimestampText(timestamp, false);
  }

  Outcome Get() {
    Outcome failure;
    if (!Names(true, true, &failure)) return failure;
    char text[kTextArea] = {};
    uint32_t timestamp = 0;
    if (UP_GetSpecificString(product_.c_str(), key_.c_str(), text, sizeof text, &timestamp) != 1) {
      if (!IsEnrolled(product_)) return NotEnrolled();
      return Failure(kNotFoundOrRefused, "no value under " + Quoted(key_, code_page_) + " for " + Quoted(product_, code_page_));
    }
    json found = {{"product", Escape(product_, code_page_)}, {"key", Escape(key_, code_page_)},
                  {"value", Escape(text, code_page_)}, {"timestamp", Stamp(timestamp)}};
    AddForms(product_, &found);
    return {kFound, "", found};
  }

  std::optional<json> NewestNow() {
    char text[kTextArea] = {};
    char product[kTextArea] = {};
    if (UP_GetNewestString(key_.c_str(), text, sizeof text, product, sizeof product) != 1) return std::nullopt;
    uint32_t timestamp = 0;
    char again[kTextArea];
    UP_GetSpecificString(product, key_.c_str(), again, sizeof again, &timestamp);
    json found = {{"key", Escape(key_, code_page_)}, {"value", Escape(text, code_page_)},
                  {"product", Escape(product, code_page_)}, {"timestamp", Stamp(timestamp)}};
    AddForms(product, &found);
    return found;
  }

  Outcome Newest() {
    Outcome failure;
    if (!Names(false, true, &failure)) return failure;
    const std::optional<json> found = NewestNow();
    if (!found) return Failure(kNotFoundOrRefused, "no enrolled product has a value under " + Quoted(key_, code_page_));
    return {kFound, "", *found};
  }

  Outcome Dump() {
    json products = json::array();
    for (const std::string& product : ProductNames()) {
      json entries = json::array();
      for (const std::string& key : KeyNames(product)) {
        const Entry entry = ReadEntry(product, key);
        json shown = {{"key", Escape(key, code_page_)}, {"decodes", entry.decodes}};
        if (entry.decodes) {
          shown["value"] = Escape(entry.value, code_page_);
          shown["timestamp"] = entry.has_timestamp ? Stamp(entry.timestamp) : json(nullptr);
        } else {
          shown["raw"] = Escape(entry.raw, code_page_);
        }
        entries.push_back(shown);
      }
      products.push_back({{"product", Escape(product, code_page_)}, {"enrolled", IsEnrolled(product)},
                          {"entries", entries}});
    }
    return {kFound, "", products};
  }

  Outcome Check() {
    std::string text;
    if (!ReadProfileText(&text)) return Failure(kNotFoundOrRefused, "the profile cannot be read: " + ProfileFilePath());
    json findings = json::array();
    for (const Finding& finding : CheckProfile(text)) {
      findings.push_back({{"line", finding.line}, {"kind", finding.kind}, {"message", Escape(finding.message, code_page_)}});
    }
    return {findings.empty() ? kFound : kNotFoundOrRefused, "", findings};
  }

  // A write replaces the profile by a rename, so the directory is watched,
  // not the file: inotify then reports the new file as it arrives.
  Outcome Watch() {
    Outcome failure;
    if (!Names(false, true, &failure)) return failure;
    const std::filesystem::path file = ProfileFilePath();
    if (file.empty()) return Failure(kNotFoundOrRefused, "no profile directory is known");
    const int watcher = inotify_init1(IN_CLOEXEC);
    if (watcher < 0 || inotify_add_watch(watcher, file.parent_path().c_str(),
                                         IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM) < 0) {
      return Failure(kNotFoundOrRefused, "cannot watch " + file.parent_path().string());
    }
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stop_signals, nullptr);
    const int stopper = signalfd(-1, &stop_signals, SFD_CLOEXEC);
    std::optional<json> last;
    bool first = true;
    for (;;) {
      const std::optional<json> now = NewestNow();
      if (first || now != last) {
        PrintWatchEvent(now ? *now : json(nullptr), request_);
        last = now;
        first = false;
      }
      pollfd waits[2] = {{watcher, POLLIN, 0}, {stopper, POLLIN, 0}};
      if (poll(waits, 2, -1) < 0 && errno != EINTR) break;
      if (waits[1].revents & POLLIN) break;
      if (waits[0].revents & POLLIN) {
        alignas(inotify_event) char events[4096];
        if (read(watcher, events, sizeof events) < 0 && errno != EINTR) break;
      }
    }
    close(watcher);
    close(stopper);
    return {kFound, "", nullptr};
  }

  const Request& request_;
  const CodePage& code_page_;
  std::string product_;
  std::string key_;
};

}  // namespace

int Run(const Request& request) {
  CodePage code_page;
  if (!request.code_page.empty() && !code_page.Select(request.code_page)) {
    std::fprintf(stderr, "zdrel: unknown code page %s (iconv -l lists them)\n", request.code_page.c_str());
    return kUsageError;
  }
  std::string error;
  if (!request.profile_file.empty() && !UseProfileFile(request.profile_file, &error)) {
    std::fprintf(stderr, "zdrel: %s\n", error.c_str());
    return kUsageError;
  }
  if (!request.profile_directory.empty() && !UseProfileDirectory(request.profile_directory, &error)) {
    std::fprintf(stderr, "zdrel: %s\n", error.c_str());
    return kUsageError;
  }
  const Outcome outcome = Commands(request, code_page).Run();
  if (!outcome.error.empty()) {
    std::fprintf(stderr, "zdrel: %s\n", outcome.error.c_str());
    return outcome.status;
  }
  if (request.command != Command::kWatch) Print(request, outcome.data);
  return outcome.status;
}

}  // namespace zdrel::tool
