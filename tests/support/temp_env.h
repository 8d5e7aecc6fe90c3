#pragma once
// Throwaway home and XDG folders for one test: created fresh, pointed to by the environment while the
// object lives, removed afterwards. No test touches the real user's files.

#include <filesystem>
#include <string>
#include <vector>

namespace quillet::test {

class TempEnv {
  public:
    TempEnv();
    ~TempEnv();
    TempEnv(const TempEnv&) = delete;
    TempEnv& operator=(const TempEnv&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_home() const { return root_ / "data"; }
    std::filesystem::path state_home() const { return root_ / "state"; }
    std::filesystem::path runtime_dir() const { return root_ / "runtime"; }
    // A scratch folder for the test's own files.
    std::filesystem::path work() const { return root_ / "work"; }

  private:
    std::filesystem::path root_;
    std::vector<std::pair<std::string, std::string>> saved_; // variables to restore
    std::vector<std::string> unset_;                         // variables that were unset before
};

// Writes bytes to a file, creating parent folders.
void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);
// The descriptors this process has open now: a case that must leak none compares them before and after.
std::size_t open_descriptors();
// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& dir);

} // namespace quillet::test
