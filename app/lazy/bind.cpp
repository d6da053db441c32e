#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/lazy/lazy.hpp"

// The sonames, each ended by a NUL, the list by an empty one: the generated stubs define it, a
// program without them takes the empty list of none.cpp.
extern "C" {
__attribute__((visibility("hidden"))) extern const char quav_lazy_names[];
}

namespace {

struct Loaded {
  std::mutex mutex;
  std::vector<const char*> names;
  std::vector<void*> handles;
};

Loaded& loaded() {
  static Loaded* l = [] {
    auto* made = new Loaded;  // never freed: a stub may bind during the exit's last destructors
    for (const char* n = quav_lazy_names; *n; n += std::strlen(n) + 1) made->names.push_back(n);
    made->handles.assign(made->names.size(), nullptr);
    return made;
  }();
  return *l;
}

// The library's handle, loaded on first use; null with the loader's reason when it can't be.
void* open_library(std::size_t index, std::string& why) {
  Loaded& l = loaded();
  std::lock_guard lock(l.mutex);
  if (index >= l.names.size()) {
    why = "no such library";
    return nullptr;
  }
  if (!l.handles[index]) {
    // Bound and seen as it would have been when loaded at start: functions bound at first call,
    // symbols global so that plug-ins the library loads later find it.
    l.handles[index] = ::dlopen(l.names[index], RTLD_LAZY | RTLD_GLOBAL);
    if (!l.handles[index]) {
      const char* e = ::dlerror();
      why = e ? e : "unknown reason";
    }
  }
  return l.handles[index];
}

const char* soname(std::size_t index) {
  const auto& names = loaded().names;
  return index < names.size() ? names[index] : "(unknown)";
}

[[noreturn]] void give_up(const char* what, const char* why) {
  // Nothing but a line: this may run on any thread, in the middle of any call.
  std::fprintf(stderr, "%s: %s (%s)\n", program_invocation_short_name, what, why);
  std::fflush(stderr);
  ::_exit(127);
}

}  // namespace

// Called by a stub's first call, through the trampoline below: loads the library, finds the
// function, keeps it in the stub's slot and answers it.
extern "C" __attribute__((visibility("hidden"), used)) void* quav_lazy_bind(void** slot, const char* record) {
  const int saved_errno = errno;  // the caller may look at errno around a call that does not set it
  std::uint32_t index = 0;
  std::memcpy(&index, record, sizeof index);
  const char* name = record + sizeof index;
  const char* version = name + std::strlen(name) + 1;
  std::string why;
  void* library = open_library(index, why);
  if (!library) {
    const std::string what =
        std::string("the shared library ") + soname(index) + " can't be loaded, and " + name + " needs it";
    give_up(what.c_str(), why.c_str());
  }
  ::dlerror();
  void* function = *version ? ::dlvsym(library, name, version) : ::dlsym(library, name);
  if (!function) {
    const char* e = ::dlerror();
    const std::string what = std::string("the shared library ") + soname(index) + " has no " + name;
    give_up(what.c_str(), e ? e : "not defined");
  }
  __atomic_store_n(slot, function, __ATOMIC_RELEASE);
  errno = saved_errno;
  return function;
}

// A stub jumps here with its slot in r11 and its record in r10, every argument register (and al,
// the count of vector registers a variadic call uses) still the caller's. They are kept across the
// bind and the bound function is entered as if it had been called directly.
__asm__(R"(
  .pushsection .text
  .p2align 4
  .globl quav_lazy_bind_trampoline
  .hidden quav_lazy_bind_trampoline
  .type quav_lazy_bind_trampoline, @function
quav_lazy_bind_trampoline:
  .cfi_startproc
  pushq %rbp
  .cfi_def_cfa_offset 16
  .cfi_offset %rbp, -16
  movq %rsp, %rbp
  .cfi_def_cfa_register %rbp
  pushq %rax
  pushq %rdi
  pushq %rsi
  pushq %rdx
  pushq %rcx
  pushq %r8
  pushq %r9
  subq $136, %rsp
  movdqu %xmm0, 0(%rsp)
  movdqu %xmm1, 16(%rsp)
  movdqu %xmm2, 32(%rsp)
  movdqu %xmm3, 48(%rsp)
  movdqu %xmm4, 64(%rsp)
  movdqu %xmm5, 80(%rsp)
  movdqu %xmm6, 96(%rsp)
  movdqu %xmm7, 112(%rsp)
  movq %r11, %rdi
  movq %r10, %rsi
  call quav_lazy_bind
  movq %rax, %r11
  movdqu 0(%rsp), %xmm0
  movdqu 16(%rsp), %xmm1
  movdqu 32(%rsp), %xmm2
  movdqu 48(%rsp), %xmm3
  movdqu 64(%rsp), %xmm4
  movdqu 80(%rsp), %xmm5
  movdqu 96(%rsp), %xmm6
  movdqu 112(%rsp), %xmm7
  addq $136, %rsp
  popq %r9
  popq %r8
  popq %rcx
  popq %rdx
  popq %rsi
  popq %rdi
  popq %rax
  popq %rbp
  .cfi_def_cfa %rsp, 8
  jmpq *%r11
  .cfi_endproc
  .size quav_lazy_bind_trampoline, .-quav_lazy_bind_trampoline
  .popsection
)");

namespace quav::lazy {

std::vector<std::string> libraries() {
  const auto& names = loaded().names;
  return {names.begin(), names.end()};
}

Status load_all() {
  for (std::size_t i = 0; i < loaded().names.size(); ++i) {
    std::string why;
    if (!open_library(i, why))
      return err("the shared library " + std::string(loaded().names[i]) + " can't be loaded: " + why);
  }
  return {};
}

}  // namespace quav::lazy
