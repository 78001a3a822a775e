// State a thread keeps between calls (a kept answer, the view of the
// profile it reads), in a block of its own.
//
// Natively the block is on the heap and only a pointer to it is
// thread-local. A process fixes the size of its static thread-local block
// when it starts, and a library it opens later (a Python or C# binding
// does, through dlopen) may take only the few hundred bytes left over: a
// library whose thread-local data is reached directly (the initial-exec
// model, the fast one) and is larger than that cannot be opened at all
// ("cannot allocate memory in static TLS block"). A pointer is small
// enough anywhere and is still reached directly. The block is made at a
// thread's first call and freed when the thread ends, after the host's
// own thread-local destructors, so that a host that calls us from one of
// them still finds it.
//
// Nothing of the library's that has a destructor is thread-local itself:
// the C++ runtime destroys a thread's thread-local objects, the host's among
// them, in the reverse order of their construction, so a host's object made
// before our first call would be destroyed after ours, and its destructor's
// call would reach freed memory. What has a destructor (a string, a pinned
// snapshot) is a member of a block.
//
// On Windows a module's thread-local data is allocated per thread whatever
// its size, so the block is thread-local itself, and must be trivially
// destructible: the runtime destroys thread-local objects as our module is
// told that the thread ends, and a module loaded before ours is told after
// us, and may call us then. (Such a call finds the thread-local storage made
// again, empty, and it is never freed: about 350 bytes for each such thread.)
#ifndef ZDREL_COMMON_PER_THREAD_H
#define ZDREL_COMMON_PER_THREAD_H

#include <new>
#include <type_traits>

#if !defined(_WIN32)
#include <pthread.h>
#endif

namespace zdrel {

// Block must be default-constructible and its destructor must not throw.
template <typename Block>
class PerThread {
 public:
  // This thread's block; null only when there was no memory for it.
  static Block* Get() noexcept {
#if defined(_WIN32)
    static_assert(std::is_trivially_destructible_v<Block>, "destroyed before a later module's thread-exit call");
    static thread_local Block block;
    return &block;
#else
    Block* block = current_;
    if (block != nullptr) [[likely]] return block;
    return Make();
#endif
  }

  // This thread's block where one was made; null otherwise. Makes none.
  static Block* IfMade() noexcept {
#if defined(_WIN32)
    return Get();
#else
    return current_;
#endif
  }

#if !defined(_WIN32)
 private:
  // The key whose destructor frees a thread's block as the thread ends.
  // Made as the library is loaded (a first use that a fork cut short in
  // another thread would leave a child waiting), and deleted as it is
  // unloaded, so that no thread that ends later runs a destructor that is
  // gone; blocks still held then are left to the process.
  struct Key {
    pthread_key_t key{};
    bool made = ::pthread_key_create(&key, Free) == 0;
    ~Key() {
      if (made) ::pthread_key_delete(key);
    }
  };

  [[gnu::noinline, gnu::cold]] static Block* Make() noexcept {
    if (!key_.made) return nullptr;
    Block* block = new (std::nothrow) Block();
    if (block == nullptr) return nullptr;
    if (::pthread_setspecific(key_.key, block) != 0) {
      delete block;
      return nullptr;
    }
    current_ = block;
    return block;
  }

  // Runs in the ending thread, whose own pointer is still there to clear:
  // a destructor of the host's that runs after this one and calls us is
  // given a new block, which the C library frees in its next round.
  static void Free(void* block) noexcept {
    if (current_ == block) current_ = nullptr;
    delete static_cast<Block*>(block);
  }

  static inline Key key_;
  static inline constinit thread_local Block* current_ __attribute__((tls_model("initial-exec"))) = nullptr;
#endif
};

}  // namespace zdrel

#endif  // ZDREL_COMMON_PER_THREAD_H
