#pragma once
// A small filesystem for tests that need a full disk: a tmpfs of a given
// size at a new folder, mounted in a private mount namespace of the calling
// thread (threads it starts later share it), so nothing of it is seen
// outside the test. Needs root (CAP_SYS_ADMIN); mount() says why not.
//
//   std::string why;
//   auto disk = SmallDisk::mount(8u << 20, &why);
//   if (!disk) GTEST_SKIP() << why;
//   disk->fill(0);       // no space left
//   disk->freeSpace();   // the filler goes

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace qelt::test {

class SmallDisk final {
public:
    // None, with the reason in `why`, where the mount is not possible.
    [[nodiscard]] static std::unique_ptr<SmallDisk> mount(std::size_t bytes, std::string* why);

    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    [[nodiscard]] const std::filesystem::path& dir() const { return m_dir; }
    [[nodiscard]] std::size_t freeBytes() const;
    // Takes all free space but `leave` bytes with a filler file; false when
    // the filler cannot be made.
    bool fill(std::size_t leave);
    // Removes the filler.
    void freeSpace();

private:
    explicit SmallDisk(std::filesystem::path dir) : m_dir(std::move(dir)) {}
    std::filesystem::path m_dir;
};

}  // namespace qelt::test
