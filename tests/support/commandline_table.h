// Command lines of the built program in a table: each row runs the program (through the
// emulator of a cross build) in a scratch folder of its own and checks the exit status, a phrase
// on standard error and the files that must (or must not) be there afterwards.
//
//   const CommandLineRow rows[] = {
//       {{"-O", "out/", "nosuch.MF4"}, 1, "nosuch.MF4", {}},
//       {{"-O", "out/", "in/a.MF4"}, 0, "", {"out/a_out.MF4"}},
//   };
//   CheckCommandLineTable(rows, [](const fs::path& scratch) { /* inputs every row gets */ });
//
// Rows that need a user without rights run as "nobody" when the test runs as root (and are
// skipped, with the reason, only where there is no such user). They run a copy of the program
// in a folder of its own under /tmp that every user may enter, made once per test program:
// the build tree may lie where "nobody" cannot reach, as in a clone in root's home. (The
// emulator of a cross build and the libraries it loads lie in system folders.) Rows with a full
// disk get a file system of their own, "disk/" in the scratch folder, with room for diskRoom bytes;
// they are skipped, with the reason, where a file system cannot be mounted (the test is not root).
// Rows with a file-size limit run the program under it (RLIMIT_FSIZE, as `ulimit -f` sets it),
// with SIGXFSZ's default action, whatever the test's own; standard error is a file under that
// limit too. Rows may send standard output elsewhere than to the capture: to a file such as
// /dev/full, or nowhere (closed).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace tavrion_test {

// Builds or changes files in the scratch folder before the program runs.
using CommandLinePrepare = std::function<void(const std::filesystem::path& scratch)>;

struct CommandLineRow {
  // After the program's name; paths relative to the scratch folder, where the program runs.
  std::vector<std::string> args;
  // The exit status (128 + n when signal n ended the program).
  int status;
  // Must be on standard error; empty: nothing asked. $SCRATCH stands for the scratch folder's
  // full path (without a '/' at its end), for lines that name files in full.
  std::string phrase;
  // Must exist afterwards, relative to the scratch folder.
  std::vector<std::string> files;
  // Must not exist afterwards.
  std::vector<std::string> absent = {};
  // Runs after the table's own preparation.
  CommandLinePrepare prepare = nullptr;
  // Runs the program as a user without rights where the test is root.
  bool unprivileged = false;
  // Not 0: "disk/" in the scratch folder is a file system with this much room.
  uint64_t diskRoom = 0;
  // Not 0: no file the program writes may grow beyond this many bytes.
  uint64_t fileSizeLimit = 0;
  // Must be on standard error as well, as phrase is.
  std::vector<std::string> alsoPhrases = {};
  // Null: standard output is captured; "": it is closed; otherwise the file it is opened on.
  const char* standardOutput = nullptr;
};

struct CommandLineRun {
  int status = -1;
  std::string out;
  std::string err;
};

namespace commandline_detail {

namespace fs = std::filesystem;

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Every folder below root (root included) opened up again, so that the scratch can go even when
// a row took the rights away from a folder.
inline void Removable(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
}

// Gives root and everything below it (links themselves, not what they point to) to the user.
inline void GiveTo(const fs::path& root, uid_t uid, gid_t gid) {
  std::error_code ec;
  if (lchown(root.c_str(), uid, gid) != 0) return;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (lchown(it->path().c_str(), uid, gid) != 0) return;
  }
}

// The program's copy that every user may run, made at the first call and removed, with its
// folder, when the test program ends; empty (after a failure said) when it cannot be made.
class SharedProgram {
 public:
  SharedProgram() {
    namespace fs = std::filesystem;
    char pattern[] = "/tmp/tavrion-program-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "no folder for a copy of the program: " << std::strerror(errno);
      return;
    }
    folder_ = pattern;
    const fs::path copy = folder_ / fs::path(TAVRION_PROGRAM).filename();
    std::error_code ec;
    fs::copy_file(TAVRION_PROGRAM, copy, ec);
    if (!ec) {
      const fs::perms all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
      fs::permissions(folder_, all, ec);
      if (!ec) fs::permissions(copy, all, ec);
    }
    if (ec) {
      ADD_FAILURE() << "could not copy " << TAVRION_PROGRAM << " to " << copy << ": "
                    << ec.message();
      return;
    }
    path_ = copy.string();
  }
  ~SharedProgram() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  SharedProgram(const SharedProgram&) = delete;
  SharedProgram& operator=(const SharedProgram&) = delete;

  static const std::string& Path() {
    static const SharedProgram program;
    return program.path_;
  }

 private:
  std::filesystem::path folder_;
  std::string path_;
};

}  // namespace commandline_detail

// Runs the built program with args in folder; as the user uid/gid when asUser is set; with a
// file-size limit of that many bytes when fileSizeLimit is not 0; with standard output as
// CommandLineRow::standardOutput says.
inline CommandLineRun RunTavrion(const std::vector<std::string>& args,
                                 const std::filesystem::path& folder, bool asUser = false,
                                 uid_t uid = 0, gid_t gid = 0, uint64_t fileSizeLimit = 0,
                                 const char* standardOutput = nullptr) {
  namespace fs = std::filesystem;
  CommandLineRun run;
  const std::string program = asUser ? commandline_detail::SharedProgram::Path() : TAVRION_PROGRAM;
  if (program.empty()) return run;  // the copy's failure is said
  char pattern[] = "/tmp/tavrion-run-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "no folder for the program's output: " << std::strerror(errno);
    return run;
  }
  const fs::path capture(pattern);
  const std::string outPath = (capture / "out").string();
  const std::string errPath = (capture / "err").string();
  std::vector<std::string> words;
  std::stringstream emulator(TAVRION_PROGRAM_EMULATOR);
  for (std::string part; std::getline(emulator, part, '|');) {
    if (!part.empty()) words.push_back(part);
  }
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    const char* outTo = standardOutput == nullptr ? outPath.c_str() : standardOutput;
    const int out =
        *outTo == '\0' ? -1 : open(outTo, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if ((out < 0 && *outTo != '\0') || err < 0 || (out >= 0 ? dup2(out, 1) : close(1)) < 0 ||
        dup2(err, 2) < 0 || chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    if (asUser && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    if (fileSizeLimit > 0) {
      struct sigaction byDefault {};
      byDefault.sa_handler = SIG_DFL;
      rlimit limit{};
      if (sigaction(SIGXFSZ, &byDefault, nullptr) != 0 || getrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(126);
      }
      limit.rlim_cur = rlim_t(fileSizeLimit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    // Why, in the row's failure: errno in digits, as strerror is not safe here.
    char line[] = "could not run the program: errno 000\n";
    int error = errno;
    for (size_t at = sizeof line - 3; at > sizeof line - 6; --at, error /= 10) {
      line[at] = static_cast<char>('0' + error % 10);
    }
    (void)!write(2, line, sizeof line - 1);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "the program could not be run: " << std::strerror(errno);
  } else {
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  run.out = commandline_detail::ReadText(outPath);
  run.err = commandline_detail::ReadText(errPath);
  std::error_code ec;
  fs::remove_all(capture, ec);
  return run;
}

// Runs and checks every row in a fresh scratch folder: prepare first (the inputs every row
// gets), then the row's own prepare.
template <typename Rows>
void CheckCommandLineTable(const Rows& rows, const CommandLinePrepare& prepare) {
  namespace fs = std::filesystem;
  namespace detail = commandline_detail;
  const bool root = geteuid() == 0;
  const passwd* nobody = root ? getpwnam("nobody") : nullptr;
  for (const CommandLineRow& row : rows) {
    const std::string line = "tavrion " + detail::Joined(row.args);
    SCOPED_TRACE(line);
    if (row.unprivileged && root && nobody == nullptr) {
      std::cout << "[ SKIPPED  ] " << line << ": runs as root and there is no user \"nobody\"\n";
      continue;
    }
    char pattern[] = "/tmp/tavrion-cmdline-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr) << std::strerror(errno);
    const fs::path scratch(pattern);
    bool mounted = false;
    if (row.diskRoom > 0) {
      fs::create_directories(scratch / "disk");
      const std::string options = "size=" + std::to_string(row.diskRoom) + ",mode=0777";
      if (mount("tavrion-test", (scratch / "disk").c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.c_str()) != 0) {
        std::cout << "[ SKIPPED  ] " << line << ": no file system of its own for a full disk ("
                  << std::strerror(errno) << ")\n";
        fs::remove_all(scratch);
        continue;
      }
      mounted = true;
    }
    if (prepare) prepare(scratch);
    if (row.prepare) row.prepare(scratch);
    const bool asUser = row.unprivileged && root;
    if (asUser) detail::GiveTo(scratch, nobody->pw_uid, nobody->pw_gid);
    const CommandLineRun run =
        RunTavrion(row.args, scratch, asUser, asUser ? nobody->pw_uid : 0,
                   asUser ? nobody->pw_gid : 0, row.fileSizeLimit, row.standardOutput);
    EXPECT_EQ(run.status, row.status) << "stderr:\n" << run.err << "stdout:\n" << run.out;
    std::vector<std::string> phrases = row.alsoPhrases;
    if (!row.phrase.empty()) phrases.insert(phrases.begin(), row.phrase);
    for (std::string phrase : phrases) {
      const std::string marker = "$SCRATCH";
      for (size_t at = phrase.find(marker); at != std::string::npos; at = phrase.find(marker)) {
        phrase.replace(at, marker.size(), scratch.string());
      }
      EXPECT_NE(run.err.find(phrase), std::string::npos)
          << "\"" << phrase << "\" is not on stderr:\n"
          << run.err;
    }
    for (const std::string& file : row.files) {
      std::error_code ec;
      EXPECT_TRUE(fs::exists(fs::symlink_status(scratch / file, ec))) << file << " is missing";
    }
    for (const std::string& file : row.absent) {
      std::error_code ec;
      EXPECT_FALSE(fs::exists(fs::symlink_status(scratch / file, ec))) << file << " is there";
    }
    if (mounted) umount2((scratch / "disk").c_str(), MNT_DETACH);
    detail::Removable(scratch);
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (ec) {  // paths longer than a path may be: rm goes down folder by folder
      EXPECT_EQ(std::system(("rm -rf '" + scratch.string() + "'").c_str()), 0);
    }
  }
}

}  // namespace tavrion_test
