// Build-time tool: reads an executable linked the usual way and writes the stubs through which the
// same program, linked again with them, loads its shared libraries only when it first calls into
// one. Every library the program imports functions alone from becomes such a library; one it takes
// data from (a variable, a copy-relocated object, thread-local storage), and the C and C++
// runtimes, stay loaded at start.
//   quav_lazy_stubs <executable> <out.cpp> <out-libraries.txt> [--eager SONAME]...
//   quav_lazy_stubs --check <executable> <libraries.txt>
// The second form fails when the executable still names one of the listed libraries as needed at
// start (a reference the stubs did not cover).
#include <elf.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The runtimes every start needs anyway, and the loader itself.
constexpr std::string_view kAlwaysLoaded[] = {
    "ld-linux", "linux-vdso", "libc.so",    "libm.so",    "libmvec.so",  "libstdc++.so", "libgcc_s.so", "libpthread.so",
    "libdl.so", "librt.so",   "libutil.so", "libasan.so", "libubsan.so", "liblsan.so",   "libtsan.so",
};

struct Symbol {
  std::string name;
  unsigned type = STT_NOTYPE;
  unsigned binding = STB_GLOBAL;
  bool defined = false;
  bool default_version = true;  // false for a library's older version of a name
  std::string version;          // the version asked for (an import) or defined
  std::string version_file;     // an import's: the library its version belongs to
};

class ElfFile {
 public:
  explicit ElfFile(const std::string& path) : path_(path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) fail("can't be read");
    bytes_.resize(static_cast<std::size_t>(in.tellg()));
    in.seekg(0);
    if (!in.read(bytes_.data(), static_cast<std::streamsize>(bytes_.size()))) fail("can't be read");
    const auto& h = at<Elf64_Ehdr>(0);
    if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
        h.e_ident[EI_DATA] != ELFDATA2LSB || h.e_machine != EM_X86_64)
      fail("is no 64-bit x86 ELF file");
    std::size_t count = h.e_shnum;
    if (count == 0 && h.e_shoff != 0) count = at<Elf64_Shdr>(h.e_shoff).sh_size;
    for (std::size_t i = 0; i < count; ++i) sections_.push_back(at<Elf64_Shdr>(h.e_shoff + i * sizeof(Elf64_Shdr)));
    read_dynamic();
    read_symbols();
  }

  const std::vector<std::string>& needed() const { return needed_; }
  const std::string& soname() const { return soname_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  // Names of the symbols that copy relocations bring into the executable.
  const std::set<std::string>& copied() const { return copied_; }

 private:
  [[noreturn]] void fail(const std::string& why) const { throw std::runtime_error(path_ + " " + why); }

  template <class T>
  const T& at(std::uint64_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) fail("is cut short");
    return *reinterpret_cast<const T*>(bytes_.data() + offset);
  }

  std::string text(const Elf64_Shdr& table, std::uint64_t offset) const {
    if (offset >= table.sh_size || table.sh_offset + table.sh_size > bytes_.size()) fail("has a bad string offset");
    const char* begin = bytes_.data() + table.sh_offset + offset;
    return std::string(begin, strnlen(begin, table.sh_size - offset));
  }

  const Elf64_Shdr* section(std::uint32_t type) const {
    for (const auto& s : sections_)
      if (s.sh_type == type) return &s;
    return nullptr;
  }

  const Elf64_Shdr& linked(const Elf64_Shdr& s) const {
    if (s.sh_link >= sections_.size()) fail("has a bad section link");
    return sections_[s.sh_link];
  }

  void read_dynamic() {
    const Elf64_Shdr* dynamic = section(SHT_DYNAMIC);
    if (!dynamic) return;
    const Elf64_Shdr& strings = linked(*dynamic);
    for (std::uint64_t off = 0; off + sizeof(Elf64_Dyn) <= dynamic->sh_size; off += sizeof(Elf64_Dyn)) {
      const auto& d = at<Elf64_Dyn>(dynamic->sh_offset + off);
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_NEEDED) needed_.push_back(text(strings, d.d_un.d_val));
      if (d.d_tag == DT_SONAME) soname_ = text(strings, d.d_un.d_val);
    }
  }

  void read_symbols() {
    const Elf64_Shdr* dynsym = section(SHT_DYNSYM);
    if (!dynsym) return;
    const Elf64_Shdr& strings = linked(*dynsym);
    const std::size_t count = dynsym->sh_size / sizeof(Elf64_Sym);
    // Version index -> (name, file): a verneed entry for an import, a verdef entry for a definition.
    std::map<unsigned, std::pair<std::string, std::string>> versions;
    if (const Elf64_Shdr* need = section(SHT_GNU_verneed)) {
      const Elf64_Shdr& need_strings = linked(*need);
      std::uint64_t off = need->sh_offset;
      for (std::uint64_t n = 0; n < need->sh_info; ++n) {
        const auto& vn = at<Elf64_Verneed>(off);
        std::uint64_t aux = off + vn.vn_aux;
        for (unsigned a = 0; a < vn.vn_cnt; ++a) {
          const auto& va = at<Elf64_Vernaux>(aux);
          versions[va.vna_other] = {text(need_strings, va.vna_name), text(need_strings, vn.vn_file)};
          aux += va.vna_next;
        }
        if (vn.vn_next == 0) break;
        off += vn.vn_next;
      }
    }
    if (const Elf64_Shdr* def = section(SHT_GNU_verdef)) {
      const Elf64_Shdr& def_strings = linked(*def);
      std::uint64_t off = def->sh_offset;
      for (std::uint64_t n = 0; n < def->sh_info; ++n) {
        const auto& vd = at<Elf64_Verdef>(off);
        if (vd.vd_cnt > 0 && !(vd.vd_flags & VER_FLG_BASE))
          versions[vd.vd_ndx] = {text(def_strings, at<Elf64_Verdaux>(off + vd.vd_aux).vda_name), ""};
        if (vd.vd_next == 0) break;
        off += vd.vd_next;
      }
    }
    const Elf64_Shdr* versym = section(SHT_GNU_versym);
    for (std::size_t i = 1; i < count; ++i) {
      const auto& s = at<Elf64_Sym>(dynsym->sh_offset + i * sizeof(Elf64_Sym));
      Symbol sym;
      sym.name = text(strings, s.st_name);
      if (sym.name.empty()) continue;
      sym.type = ELF64_ST_TYPE(s.st_info);
      sym.binding = ELF64_ST_BIND(s.st_info);
      sym.defined = s.st_shndx != SHN_UNDEF;
      if (versym) {
        const auto v = at<Elf64_Half>(versym->sh_offset + i * sizeof(Elf64_Half));
        sym.default_version = !(v & 0x8000);
        if (auto it = versions.find(v & 0x7fff); it != versions.end()) {
          sym.version = it->second.first;
          sym.version_file = it->second.second;
        }
      }
      symbols_.push_back(std::move(sym));
    }
    for (const auto& rela : sections_) {
      if (rela.sh_type != SHT_RELA || &linked(rela) != dynsym) continue;
      for (std::uint64_t off = 0; off + sizeof(Elf64_Rela) <= rela.sh_size; off += sizeof(Elf64_Rela)) {
        const auto& r = at<Elf64_Rela>(rela.sh_offset + off);
        const auto index = ELF64_R_SYM(r.r_info);
        if (ELF64_R_TYPE(r.r_info) == R_X86_64_COPY && index > 0 && index < count)
          copied_.insert(text(strings, at<Elf64_Sym>(dynsym->sh_offset + index * sizeof(Elf64_Sym)).st_name));
      }
    }
  }

  std::string path_;
  std::vector<char> bytes_;
  std::vector<Elf64_Shdr> sections_;
  std::vector<std::string> needed_;
  std::string soname_;
  std::vector<Symbol> symbols_;
  std::set<std::string> copied_;
};

bool always_loaded(const std::string& soname, const std::vector<std::string>& eager) {
  for (std::string_view prefix : kAlwaysLoaded)
    if (std::string_view(soname).starts_with(prefix)) return true;
  return std::find(eager.begin(), eager.end(), soname) != eager.end();
}

std::string shell_quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Where the dynamic loader finds each library the executable needs, as it will at run time.
std::map<std::string, std::string> library_paths(const std::string& executable) {
  std::map<std::string, std::string> paths;
  FILE* pipe = ::popen(("ldd " + shell_quoted(executable)).c_str(), "r");
  if (!pipe) throw std::runtime_error("ldd could not be started");
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream in(line);
    std::string soname, arrow, path;
    if (in >> soname >> arrow >> path && arrow == "=>") {
      if (path == "not") throw std::runtime_error(soname + " is not found");
      paths[soname] = path;
    }
  }
  if (::pclose(pipe) != 0) throw std::runtime_error("ldd " + executable + " failed");
  return paths;
}

bool callable(unsigned type) { return type == STT_FUNC || type == STT_GNU_IFUNC; }

// Names the assembler takes as they are (C names and C++ mangled names).
bool plain_name(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '.' || c == '$';
  });
}

struct Stub {
  std::size_t library;
  std::string name;
  std::string version;
};

void write_if_changed(const std::string& path, const std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (in && std::string(std::istreambuf_iterator<char>(in), {}) == content) return;
  in.close();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw std::runtime_error(path + " can't be written");
}

std::string stubs_source(const std::vector<std::string>& lazy, const std::vector<Stub>& stubs) {
  std::ostringstream src;
  src << "// Generated by quav_lazy_stubs. Do not edit.\n"
         "// Each stub jumps to its function once bound; until then it has quav_lazy_bind load the library\n"
         "// and find the function, keeping every argument register as the caller left it.\n"
         "extern \"C\" {\n__attribute__((visibility(\"hidden\"))) extern const char quav_lazy_names[];\n"
         "const char quav_lazy_names[] =\n";
  for (const auto& soname : lazy) src << "    \"" << soname << "\\0\"\n";
  src << "    \"\";\n}\n\n__asm__(R\"(\n"
         "  .pushsection .bss\n  .p2align 3\n.Lquav_lazy_slots:\n  .zero "
      << 8 * std::max<std::size_t>(stubs.size(), 1) << "\n  .popsection\n  .pushsection .rodata\n";
  for (std::size_t i = 0; i < stubs.size(); ++i) {
    src << ".Lquav_lazy_record" << i << ":\n  .long " << stubs[i].library << "\n  .asciz \"" << stubs[i].name
        << "\"\n  .asciz \"" << stubs[i].version << "\"\n";
  }
  // One unwind entry covers every stub: none of them touches the stack.
  src << "  .popsection\n  .pushsection .text\n  .p2align 4\n  .cfi_startproc\n";
  for (std::size_t i = 0; i < stubs.size(); ++i) {
    const std::string& n = stubs[i].name;
    const std::string slot = ".Lquav_lazy_slots+" + std::to_string(8 * i) + "(%rip)";
    src << "  .globl " << n << "\n  .hidden " << n << "\n  .type " << n << ", @function\n"
        << n << ":\n  movq " << slot << ", %r11\n  testq %r11, %r11\n  jz 1f\n  jmpq *%r11\n"
        << "1:\n  leaq " << slot << ", %r11\n  leaq .Lquav_lazy_record" << i
        << "(%rip), %r10\n  jmp quav_lazy_bind_trampoline\n  .size " << n << ", .-" << n << "\n";
  }
  src << "  .cfi_endproc\n  .popsection\n)\");\n";
  return src.str();
}

int generate(const std::string& executable, const std::string& out_source, const std::string& out_list,
             const std::vector<std::string>& eager) {
  const ElfFile exe(executable);
  const auto paths = library_paths(executable);
  std::vector<std::string> needed = exe.needed();
  std::map<std::string, std::size_t> index_of;
  std::vector<ElfFile> libraries;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    index_of[needed[i]] = i;
    auto path = paths.find(needed[i]);
    if (path == paths.end()) throw std::runtime_error("ldd does not say where " + needed[i] + " is");
    libraries.emplace_back(path->second);
  }
  // For each library, what it defines under a name's default version (and under any version).
  std::vector<std::map<std::string, unsigned>> defaults(needed.size()), any(needed.size());
  for (std::size_t i = 0; i < needed.size(); ++i) {
    for (const Symbol& s : libraries[i].symbols()) {
      if (!s.defined || s.binding == STB_LOCAL) continue;
      any[i].emplace(s.name, s.type);
      if (s.default_version) defaults[i].emplace(s.name, s.type);
    }
  }
  // The library whose definition the loader would bind each import to.
  auto provider = [&](const Symbol& s) -> std::optional<std::size_t> {
    if (!s.version_file.empty()) {
      auto it = index_of.find(s.version_file);
      if (it != index_of.end()) return it->second;
    }
    for (std::size_t i = 0; i < needed.size(); ++i)
      if (defaults[i].count(s.name)) return i;
    return std::nullopt;
  };
  std::vector<std::string> kept_why(needed.size());
  std::vector<std::vector<const Symbol*>> imports(needed.size());
  for (std::size_t i = 0; i < needed.size(); ++i)
    if (always_loaded(needed[i], eager)) kept_why[i] = "a runtime every start needs";
  for (const Symbol& s : exe.symbols()) {
    const bool copied = s.defined && exe.copied().count(s.name);
    if (s.defined && !copied) continue;
    auto lib = provider(s);
    if (!lib) continue;  // a weak reference nothing defines
    if (!kept_why[*lib].empty()) continue;
    auto type = any[*lib].find(s.name);
    if (copied || type == any[*lib].end() || !callable(type->second))
      kept_why[*lib] = "the program takes its data " + s.name;
    else if (!plain_name(s.name))
      kept_why[*lib] = "the symbol " + s.name + " needs quoting";
    else
      imports[*lib].push_back(&s);
  }
  std::vector<std::string> lazy;
  std::vector<Stub> stubs;
  std::ostringstream summary;
  for (std::size_t i = 0; i < needed.size(); ++i) {
    if (!kept_why[i].empty()) {
      summary << "  loaded at start: " << needed[i] << " (" << kept_why[i] << ")\n";
      continue;
    }
    summary << "  loaded when first called: " << needed[i] << " (" << imports[i].size() << " functions)\n";
    for (const Symbol* s : imports[i]) stubs.push_back({lazy.size(), s->name, s->version});
    lazy.push_back(needed[i]);
  }
  std::sort(stubs.begin(), stubs.end(), [](const Stub& a, const Stub& b) { return a.name < b.name; });
  write_if_changed(out_source, stubs_source(lazy, stubs));
  std::string list;
  for (const auto& soname : lazy) list += soname + "\n";
  write_if_changed(out_list, list);
  std::cout << "quav_lazy_stubs: " << executable << "\n" << summary.str();
  return 0;
}

int check(const std::string& executable, const std::string& list_path) {
  std::ifstream in(list_path);
  if (!in) throw std::runtime_error(list_path + " can't be read");
  std::set<std::string> lazy;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lazy.insert(line);
  int status = 0;
  const ElfFile file(executable);
  for (const auto& soname : file.needed()) {
    if (lazy.count(soname)) {
      std::cerr << "quav_lazy_stubs: " << executable << " still needs " << soname
                << " at start: a reference to it has no stub\n";
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "--check") return check(args[1], args[2]);
    if (args.size() >= 3 && args.size() % 2 == 1) {
      std::vector<std::string> eager;
      bool ok = true;
      for (std::size_t i = 3; i < args.size(); i += 2) {
        ok = ok && args[i] == "--eager";
        eager.push_back(args[i + 1]);
      }
      if (ok) return generate(args[0], args[1], args[2], eager);
    }
  } catch (const std::exception& e) {
    std::cerr << "quav_lazy_stubs: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "usage: quav_lazy_stubs <executable> <out.cpp> <out-libraries.txt> [--eager SONAME]...\n"
               "       quav_lazy_stubs --check <executable> <libraries.txt>\n";
  return 2;
}
