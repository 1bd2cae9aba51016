// The walk runs in the handler of a fatal signal, on the thread's alternate
// stack: the unwinder of libgcc finds each frame's table through
// _dl_find_object, which takes no lock, and the modules come from a table
// that dl_iterate_phdr filled before (dl_iterate_phdr itself takes the
// loader's lock). Two tables: a reading is filled into the one that the
// handler does not read and then published.
#include <elf.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>
#include <unwind.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/native_stack.h"

namespace platform {
namespace {

constexpr int max_modules = 512;
constexpr int max_segments = 8;
constexpr int max_frames = 64;
constexpr size_t name_size = 96;

struct module_segment {
  uintptr_t start, end;
};

struct module_entry {
  uintptr_t base;
  module_segment segments[max_segments];
  int segment_count;
  const ElfW(Sym) * symbols;
  size_t symbol_count;
  const char* strings;
  size_t strings_size;
  char name[name_size];
};

struct module_table {
  module_entry modules[max_modules];
  int count;
};

module_table tables[2];
std::atomic<int> published{-1};
std::mutex refreshing;
char exe_base_name[name_size] = "?";

void copy_name(char* out, const char* path) {
  const char* slash = std::strrchr(path, '/');
  const char* base = slash != nullptr ? slash + 1 : path;
  std::strncpy(out, base, name_size - 1);
  out[name_size - 1] = 0;
}

// A pointer of the dynamic section: the loader makes them absolute in the
// modules whose section it may write, not in the others (the vDSO).
uintptr_t dynamic_pointer(uintptr_t base, uintptr_t value) {
  return value < base ? base + value : value;
}

// How many symbols the GNU hash table of a module covers: the highest
// index that a bucket starts, followed along its chain to the chain's end.
size_t gnu_hash_symbols(const uint32_t* table) {
  const uint32_t buckets = table[0], offset = table[1], bloom_words = table[2];
  const auto* bucket = reinterpret_cast<const uint32_t*>(
      reinterpret_cast<const char*>(table + 4) + bloom_words * sizeof(ElfW(Addr)));
  const uint32_t* chain = bucket + buckets;
  uint32_t last = 0;
  for (uint32_t i = 0; i < buckets; ++i)
    if (bucket[i] > last) last = bucket[i];
  if (last < offset) return offset;
  while ((chain[last - offset] & 1) == 0) ++last;
  return last + 1;
}

void read_symbols(module_entry* entry, const ElfW(Dyn) * dynamic) {
  const uint32_t* hash = nullptr;
  const uint32_t* gnu_hash = nullptr;
  for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
      case DT_SYMTAB:
        entry->symbols =
            reinterpret_cast<const ElfW(Sym)*>(dynamic_pointer(entry->base, d->d_un.d_ptr));
        break;
      case DT_STRTAB:
        entry->strings =
            reinterpret_cast<const char*>(dynamic_pointer(entry->base, d->d_un.d_ptr));
        break;
      case DT_STRSZ: entry->strings_size = d->d_un.d_val; break;
      case DT_HASH:
        hash = reinterpret_cast<const uint32_t*>(dynamic_pointer(entry->base, d->d_un.d_ptr));
        break;
      case DT_GNU_HASH:
        gnu_hash = reinterpret_cast<const uint32_t*>(dynamic_pointer(entry->base, d->d_un.d_ptr));
        break;
      default: break;
    }
  }
  if (entry->symbols == nullptr || entry->strings == nullptr) return;
  if (hash != nullptr)
    entry->symbol_count = hash[1];
  else if (gnu_hash != nullptr)
    entry->symbol_count = gnu_hash_symbols(gnu_hash);
}

int add_module(dl_phdr_info* info, size_t, void* data) {
  auto* table = static_cast<module_table*>(data);
  if (table->count == max_modules) return 1;
  module_entry* entry = &table->modules[table->count];
  *entry = {};
  entry->base = info->dlpi_addr;
  copy_name(entry->name, info->dlpi_name[0] != 0 ? info->dlpi_name : exe_base_name);
  const ElfW(Dyn)* dynamic = nullptr;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type == PT_LOAD && entry->segment_count < max_segments) {
      uintptr_t start = info->dlpi_addr + header.p_vaddr;
      entry->segments[entry->segment_count++] = {start, start + header.p_memsz};
    } else if (header.p_type == PT_DYNAMIC) {
      dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + header.p_vaddr);
    }
  }
  if (dynamic != nullptr) read_symbols(entry, dynamic);
  ++table->count;
  return 0;
}

const module_entry* module_of(uintptr_t pc) {
  const int index = published.load(std::memory_order_acquire);
  if (index < 0) return nullptr;
  const module_table& table = tables[index];
  for (int m = 0; m < table.count; ++m)
    for (int s = 0; s < table.modules[m].segment_count; ++s)
      if (pc >= table.modules[m].segments[s].start && pc < table.modules[m].segments[s].end)
        return &table.modules[m];
  return nullptr;
}

// The defined function or object whose extent holds `pc`.
const ElfW(Sym) * symbol_of(const module_entry& module, uintptr_t pc) {
  for (size_t i = 0; i < module.symbol_count; ++i) {
    const ElfW(Sym)& symbol = module.symbols[i];
    int type = ELF64_ST_TYPE(symbol.st_info);
    if (symbol.st_shndx == SHN_UNDEF || symbol.st_size == 0 ||
        symbol.st_name >= module.strings_size ||
        (type != STT_FUNC && type != STT_GNU_IFUNC && type != STT_OBJECT))
      continue;
    uintptr_t start = module.base + symbol.st_value;
    if (pc >= start && pc < start + symbol.st_size) return &symbol;
  }
  return nullptr;
}

void write_frame(signal_safe_writer& out, int number, uintptr_t ip, bool exact) {
  // A return address is the instruction after the call: named by the call.
  const uintptr_t pc = exact ? ip : ip - 1;
  out.text("  #").decimal(number).text(" ");
  const module_entry* module = module_of(pc);
  if (module == nullptr) {
    out.text("?+0x").hex(ip).text("\r\n");
    return;
  }
  out.text(module->name).text("+0x").hex(ip - module->base);
  if (const ElfW(Sym)* symbol = symbol_of(*module, pc))
    out.text(" ").text(module->strings + symbol->st_name).text("+0x")
        .hex(ip - (module->base + symbol->st_value));
  out.text("\r\n");
}

struct walk {
  signal_safe_writer* out;
  uintptr_t fault_pc;
  bool started = false;  // past the handler's own frames
  int frames = 0;
  uintptr_t last_cfa = 0;
  bool unreadable = false;
};

_Unwind_Reason_Code on_frame(_Unwind_Context* context, void* data) {
  auto* w = static_cast<walk*>(data);
  int before = 0;
  const uintptr_t ip = _Unwind_GetIPInfo(context, &before);
  if (!w->started) {
    if (ip != w->fault_pc) return _URC_NO_REASON;
    w->started = true;
  }
  const uintptr_t cfa = _Unwind_GetCFA(context);
  // The stack grows down: each caller's frame lies above its callee's.
  if (ip == 0 || (w->frames > 0 && cfa <= w->last_cfa)) {
    w->unreadable = ip != 0;
    return _URC_END_OF_STACK;
  }
  write_frame(*w->out, w->frames, ip, w->frames == 0 || before != 0);
  // Each frame written as it is found: a walk that ends the process keeps
  // the frames before it.
  w->out->flush();
  w->last_cfa = cfa;
  return ++w->frames == max_frames ? _URC_END_OF_STACK : _URC_NO_REASON;
}

_Unwind_Reason_Code count_frame(_Unwind_Context*, void*) { return _URC_NO_REASON; }

uintptr_t interrupted_pc(const void* signal_context) {
  const auto* context = static_cast<const ucontext_t*>(signal_context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(context->uc_mcontext.pc);
#else
#error "the interrupted instruction of this processor is not known"
#endif
}

// The walk's escape from a fault of its own reading.
sigjmp_buf escape;
volatile sig_atomic_t walking = 0;

}  // namespace

void prepare_native_stack(const char* exe_name) {
  copy_name(exe_base_name, exe_name);
  refresh_native_modules();
  _Unwind_Backtrace(count_frame, nullptr);
}

void refresh_native_modules() {
  std::lock_guard<std::mutex> lock(refreshing);
  const int next = published.load() == 0 ? 1 : 0;
  tables[next].count = 0;
  dl_iterate_phdr(add_module, &tables[next]);
  published.store(next, std::memory_order_release);
}

void native_stack_fault() {
  if (walking == 0) return;
  walking = 0;
  siglongjmp(escape, 1);
}

void write_native_stack(signal_safe_writer& out, const void* signal_context) {
  walk w{.out = &out, .fault_pc = interrupted_pc(signal_context)};
  // The faults of the walk's reads come to this thread's handler (the
  // signals are let through while it walks), which leaves the walk here.
  sigset_t faults, before;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  if (sigsetjmp(escape, 1) == 0) {
    walking = 1;
    pthread_sigmask(SIG_UNBLOCK, &faults, &before);
    _Unwind_Backtrace(on_frame, &w);
    walking = 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  } else {
    w.unreadable = true;
  }
  // A handler that was not entered through a signal frame of this walk
  // (another's handler called it) still gives the frame it was told of.
  if (!w.started) write_frame(out, 0, w.fault_pc, true);
  if (w.unreadable) out.text("  (stack unreadable past this frame)\r\n");
}

}  // namespace platform
