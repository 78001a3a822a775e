// The profiles every benchmark reads and writes: P enrolled products, each
// with a City, filled with further keys to the size asked for, in a
// directory of their own, found through the profile's variable or, for the
// desktop rows, from HOME in a desktop session's environment.
#ifndef ZDREL_BENCH_SCRATCH_PROFILE_H
#define ZDREL_BENCH_SCRATCH_PROFILE_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "profile/private_profile.h"
#include "storedvalue/stored_value.h"
#include "test_support.h"
#include "zdrel32.h"

namespace zdrel::bench {

// A profile of P enrolled products, each with a City, filled with further
// keys to the size asked for, and left unchanged long enough to be kept.
// With rising stamps, each product's City is one second newer than the one
// listed before it, so that every product is a candidate the newest query
// must check for enrolment: the walk's worst case. Otherwise the City
// values are written at once, within a second, as a burst of writes (or a
// profile whose newest writer is listed first) leaves them.
enum class Stamps { kAtOnce, kRising };

// Where the profile's directory comes from: the profile's own variable, set
// in the benchmark's small environment, or HOME in a desktop session's.
enum class Place { kOwnVariable, kDesktop };

// The environment of a process started in a desktop session, as a GNOME
// login on Debian leaves it: 60 variables, HOME the 26th, a dozen beginning
// with XDG_ and a few more with H, no XDG_CONFIG_HOME and no profile
// variable.
constexpr size_t kDesktopVariables = 60;

inline std::vector<std::string> DesktopEnvironment(const std::string& home) {
  const char* const before_home[] = {
      "SHELL=/bin/bash", "SESSION_MANAGER=local/desk:@/tmp/.ICE-unix/1789,unix/desk:/tmp/.ICE-unix/1789",
      "QT_ACCESSIBILITY=1", "COLORTERM=truecolor", "XDG_CONFIG_DIRS=/etc/xdg/xdg-gnome:/etc/xdg",
      "SSH_AGENT_LAUNCHER=gnome-keyring", "XDG_MENU_PREFIX=gnome-", "GNOME_DESKTOP_SESSION_ID=this-is-deprecated",
      "LANGUAGE=en_GB:en", "LC_ADDRESS=en_GB.UTF-8", "GNOME_SHELL_SESSION_MODE=debian", "LC_NAME=en_GB.UTF-8",
      "SSH_AUTH_SOCK=/run/user/1000/keyring/ssh", "XMODIFIERS=@im=ibus", "DESKTOP_SESSION=gnome",
      "LC_MONETARY=en_GB.UTF-8", "GTK_MODULES=gail:atk-bridge", "PWD=/home/user", "LOGNAME=user",
      "XDG_SESSION_DESKTOP=gnome", "XDG_SESSION_TYPE=wayland", "SYSTEMD_EXEC_PID=1812",
      "XAUTHORITY=/run/user/1000/.mutter-Xwaylandauth.4TQ1Z1", "HOSTTYPE=x86_64", "HISTCONTROL=ignoreboth"};
  const char* const after_home[] = {
      "USERNAME=user", "LC_PAPER=en_GB.UTF-8", "LANG=en_GB.UTF-8",
      "LS_COLORS=rs=0:di=01;34:ln=01;36:mh=00:pi=40;33:so=01;35:do=01;35:bd=40;33;01:cd=40;33;01:or=40;31;01",
      "XDG_CURRENT_DESKTOP=GNOME", "VTE_VERSION=7006", "WAYLAND_DISPLAY=wayland-0",
      "GNOME_TERMINAL_SCREEN=/org/gnome/Terminal/screen/5d3b0c1e", "INVOCATION_ID=8f1c0a9e4b2d4c7e",
      "MANAGERPID=1563", "GJS_DEBUG_OUTPUT=stderr", "LESSCLOSE=/usr/bin/lesspipe %s %s", "XDG_SESSION_CLASS=user",
      "TERM=xterm-256color", "LC_IDENTIFICATION=en_GB.UTF-8", "LESSOPEN=| /usr/bin/lesspipe %s", "USER=user",
      "GNOME_TERMINAL_SERVICE=:1.112", "DISPLAY=:0", "SHLVL=1", "LC_TELEPHONE=en_GB.UTF-8", "QT_IM_MODULE=ibus",
      "LC_MEASUREMENT=en_GB.UTF-8", "XDG_RUNTIME_DIR=/run/user/1000", "LC_TIME=en_GB.UTF-8",
      "XDG_DATA_DIRS=/usr/share/gnome:/usr/local/share/:/usr/share/", "PATH=/usr/local/bin:/usr/bin:/bin:/usr/games",
      "GDMSESSION=gnome", "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "XDG_SEAT=seat0",
      "XDG_VTNR=2", "XDG_SESSION_ID=2", "OLDPWD=/home/user", "_=/usr/bin/desktop-application"};
  static_assert(std::size(before_home) + 1 + std::size(after_home) == kDesktopVariables);
  std::vector<std::string> entries(std::begin(before_home), std::end(before_home));
  entries.push_back("HOME=" + home);
  entries.insert(entries.end(), std::begin(after_home), std::end(after_home));
  return entries;
}

class ScratchProfile {
 public:
  ScratchProfile(int products, size_t bytes, Stamps stamps = Stamps::kAtOnce, Place place = Place::kOwnVariable) {
    char pattern[] = "/tmp/zdrel-bench-XXXXXX";
    root_ = mkdtemp(pattern);
    if (place == Place::kDesktop) {
      directory_ = root_ + "/.config";
      std::filesystem::create_directory(directory_);
      desktop_ = std::make_unique<zdrel::testing::ScopedEnvironment>(DesktopEnvironment(root_));
    } else {
      directory_ = root_;
      setenv("ZDREL_PROFILE_DIR", directory_.c_str(), 1);
    }
    for (int i = 0; i < products; ++i) {
      const std::string product = "Product" + std::to_string(i);
      UP_RegisterProduct(product.c_str());
      UP_SetSpecificString(product.c_str(), "City", ("Somewhere" + std::to_string(i)).c_str());
    }
    if (stamps == Stamps::kRising) StampRising(products);
    Fill(products, bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past a clock tick: a read may be kept
  }
  ~ScratchProfile() {
    desktop_.reset();
    std::filesystem::remove_all(root_);
  }
  ScratchProfile(const ScratchProfile&) = delete;
  ScratchProfile& operator=(const ScratchProfile&) = delete;
  std::string path() const { return directory_ + "/zandurel.ini"; }
  const std::string& directory() const { return directory_; }

  // A profile written whole, as a long-used one lies on disk: P products
  // enrolled, the filler to the size asked for, and then each product's
  // section with the given keys (City, Town, Street, ...), all stamped
  // now. The values lie after the filler, so that a read that scans for
  // them scans the whole file; and a thousand products take one write, not
  // two thousand saves.
  static std::unique_ptr<ScratchProfile> AsText(int products, int keys, size_t bytes) {
    auto profile = std::make_unique<ScratchProfile>(0, 0);
    std::string text = "[Products]\r\n";
    for (int i = 0; i < products; ++i) text += "Product" + std::to_string(i) + "=1\r\n";
    std::string values;
    const uint32_t now = static_cast<uint32_t>(time(nullptr));
    for (int i = 0; i < products; ++i) {
      values += "[Product" + std::to_string(i) + "]\r\n";
      for (int key = 0; key < keys; ++key) {
        char record[zdrel::kTextArea];
        char stored[zdrel::kTextArea];
        zdrel::RecordText(("Somewhere" + std::to_string(i)).c_str(), now, record);
        zdrel::WrapStoredValue(record, KeyName(key).c_str(), stored);
        values += KeyName(key) + "=" + stored + "\r\n";
      }
    }
    text += FillerText(text.size() + values.size(), bytes);
    std::ofstream(profile->path(), std::ios::binary | std::ios::trunc) << text << values;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past a clock tick: a read may be kept
    return profile;
  }
  // The keys AsText gives each product: City first, as the other profiles have it.
  static std::string KeyName(int key) {
    static const char* const kNames[] = {"City", "Town", "Street", "Square", "Lane", "Road", "Park", "Quay"};
    return key < static_cast<int>(std::size(kNames)) ? kNames[key] : "Key" + std::to_string(key);
  }

 private:
  // Sections of keys as a long-used profile has them, from written bytes
  // to the size asked for.
  static std::string FillerText(size_t written, size_t bytes) {
    std::string filler;
    for (int key = 0; written + filler.size() < bytes; ++key) {
      filler += "[Filler" + std::to_string(key % 64) + "]\r\n";
      for (int i = 0; i < 16; ++i) filler += "Key" + std::to_string(key) + "_" + std::to_string(i) + "=~~some stored text\r\n";
    }
    return filler;
  }
  // Keys of the products' own sections, as a long-used profile has them.
  void Fill(int products, size_t bytes) const {
    std::error_code missing;
    const size_t written = products > 0 ? std::filesystem::file_size(path(), missing) : 0;
    std::ofstream(path(), std::ios::binary | std::ios::app) << FillerText(written, bytes);
  }
  void StampRising(int products) const {
    const uint32_t first = static_cast<uint32_t>(time(nullptr)) - static_cast<uint32_t>(products);
    for (int i = 0; i < products; ++i) {
      char record[zdrel::kTextArea];
      char stored[zdrel::kTextArea];
      zdrel::RecordText(("Somewhere" + std::to_string(i)).c_str(), first + static_cast<uint32_t>(i), record);
      zdrel::WrapStoredValue(record, "City", stored);
      WritePrivateProfileStringA(("Product" + std::to_string(i)).c_str(), "City", stored, path().c_str());
    }
  }
  std::string root_;
  std::string directory_;
  std::unique_ptr<zdrel::testing::ScopedEnvironment> desktop_;  // installed while the profile lives
};

constexpr size_t kSmall = 10 * 1024;
constexpr size_t kLarge = 1024 * 1024;
// The sizes at which a whole read shows against the machine's own floor.
constexpr size_t kTenMegabytes = 10 * kLarge;
constexpr size_t kSixtyMegabytes = 60 * kLarge;

// One pass of the write path's floor: bytes to a new file beside the
// profile, flushed, renamed over it, the directory flushed.
inline void WriteFloorOnce(const ScratchProfile& profile, const std::string& bytes) {
  const std::string temporary = profile.path() + ".floor";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  fsync(fd);
  close(fd);
  rename(temporary.c_str(), profile.path().c_str());
  const int directory = open(profile.directory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fsync(directory);
  close(directory);
}

}  // namespace zdrel::bench

#endif  // ZDREL_BENCH_SCRATCH_PROFILE_H
