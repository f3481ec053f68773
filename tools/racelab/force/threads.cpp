// The program's threads under the tracer, and the ptrace calls that hold,
// move and read them.
#include "force/threads.hpp"
#include "machine/abi.hpp"

#include <elf.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace racelab {

namespace {

// DR7 enables the execution breakpoints of DR0 to DR3; each fires before
// its instruction runs.

long debug_register(int number)
{
    // PTRACE_POKEUSER takes a byte offset into struct user, not a register number. With 8-byte
    // longs, DR7 lies 56 bytes after DR0.
    return static_cast<long>(offsetof(struct user, u_debugreg) +
                             static_cast<std::size_t>(number) * sizeof(long));
}

// The thread must be in a ptrace stop. ESRCH is let pass, so a thread that was killed in the
// meantime does not end the run with an error; other failures throw.
void poke_debug_register(pid_t tid, int number, std::uint64_t value)
{
    if (ptrace(PTRACE_POKEUSER, tid, debug_register(number), value) != 0 && errno != ESRCH)
        trace_error("PTRACE_POKEUSER (debug register)");
}

// The registers of a 32-bit thread as NT_PRSTATUS gives them to a 64-bit
// tracer: the i386 layout, not user_regs_struct.
struct I386Registers {
    // Seventeen 32-bit fields, 68 bytes in all. Order and size must stay as they are: the kernel
    // fills them by position, and instruction_pointer knows a 32-bit thread by this size.
    std::uint32_t ebx, ecx, edx, esi, edi, ebp, eax, xds, xes, xfs, xgs, orig_eax, eip, xcs, eflags,
        esp, xss;
};

// Reads the entry address as the file states it, before relocation. It sits at offset 24 in both
// ELF classes, 8 bytes wide in one and 4 in the other, so 32 bytes of header are enough.
std::uint64_t elf_entry(const std::filesystem::path &file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char header[64] = {};
    in.read(reinterpret_cast<char *>(header), sizeof header);
    if (in.gcount() < 32 || std::memcmp(header, ELFMAG, SELFMAG) != 0)
        throw CannotForce(fmt::format("{} is not an ELF file", file.string()));
    std::uint64_t entry = 0;
    const bool wide = header[EI_CLASS] == ELFCLASS64;
    // With only 4 bytes copied, the upper half keeps the zeros it was given, which is the right
    // value on little-endian x86.
    std::memcpy(&entry, header + 24, wide ? 8 : 4);
    return entry;
}

} // namespace

// Takes the reason from errno, so call it straight after the failing call, before anything else
// can change errno.
void trace_error(const char *what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Lets a stopped thread go on, delivering `signal` to it, or none when it is 0. A thread that has
// died meanwhile (ESRCH) is no error.
void resume(pid_t tid, int signal)
{
    if (ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void *>(static_cast<long>(signal))) !=
            0 &&
        errno != ESRCH)
        trace_error("PTRACE_CONT");
}

namespace {

struct Registers {
    std::uint64_t instruction = 0;
    bool in_exit_call = false; // stopped in the call that ends the thread alone
};

// A stopped thread's registers; none once a SIGKILL has taken it from its
// stop, on its way to its death.
std::optional<Registers> registers_of(pid_t tid)
{
    // The number of the call that ends one thread: exit, 60 on x86-64 and
    // 1 on i386; exit_group, which ends them all, is another.
    constexpr std::uint64_t wide_exit = 60, narrow_exit = 1;
    union {
        user_regs_struct wide;
        I386Registers narrow;
    } registers{};
    iovec io{&registers, sizeof registers};
    if (ptrace(PTRACE_GETREGSET, tid, reinterpret_cast<void *>(NT_PRSTATUS), &io) != 0) {
        if (errno == ESRCH)
            return std::nullopt;
        trace_error("PTRACE_GETREGSET");
    }
    if (io.iov_len == sizeof(I386Registers))
        return Registers{registers.narrow.eip, registers.narrow.orig_eax == narrow_exit};
    return Registers{registers.wide.rip, registers.wide.orig_rax == wide_exit};
}

} // namespace

std::optional<std::uint64_t> instruction_pointer(pid_t tid)
{
    if (const auto registers = registers_of(tid))
        return registers->instruction;
    return std::nullopt;
}

bool ends_on_its_own(pid_t tid)
{
    const auto registers = registers_of(tid);
    return registers && registers->in_exit_call;
}

// The distance between where the program was loaded and the addresses in its file: the entry point
// from the auxiliary vector less the one in the ELF header. An entry at 0x555555555080 against
// 0x1080 in the file gives 0x555555554000; a program at its fixed addresses gives 0. `word` is the
// size of the program's own long, 4 or 8 bytes.
std::uint64_t load_bias(pid_t pid, const std::filesystem::path &file, unsigned word)
{
    std::ifstream in(fmt::format("/proc/{}/auxv", pid), std::ios::binary);
    while (in) {
        std::uint64_t type = 0, value = 0;
        in.read(reinterpret_cast<char *>(&type), static_cast<std::streamsize>(word));
        in.read(reinterpret_cast<char *>(&value), static_cast<std::streamsize>(word));
        if (!in || type == AT_NULL)
            break;
        if (type == AT_ENTRY)
            return value - elf_entry(file);
    }
    throw std::runtime_error(fmt::format("no AT_ENTRY in /proc/{}/auxv", pid));
}

long long read_result(int mem_fd, std::uint64_t address, const ResultType &type)
{
    std::array<std::uint8_t, 8> bytes{};
    if (pread(mem_fd, bytes.data(), type.bytes(), static_cast<off_t>(address)) !=
        static_cast<ssize_t>(type.bytes()))
        trace_error("reading the program's memory");
    return type.value_of(bytes);
}

void ProgramThreads::setup(const Image &image, const ForcedSchedule &forced, std::uint64_t bias,
                           int mem_fd)
{
    mem_fd_ = mem_fd;
    word_ = image.abi().word;
    const auto &kinds = image.build().worker_kinds;
    first_steps_.assign(kinds.size(), {});
    for (const WorkerKind &kind : kinds)
        entries_.push_back(image.routine(worker_symbol(kind.routine)).front().address + bias);
    for (std::size_t w = 0; w < forced.executions.size(); w++) {
        if (forced.executions[w].empty())
            continue;
        auto &firsts = first_steps_[forced.kinds[w]];
        const std::uint64_t first = forced.executions[w].front().address + bias;
        if (std::find(firsts.begin(), firsts.end(), first) == firsts.end())
            firsts.push_back(first);
    }
}

void ProgramThreads::add_main(pid_t tid)
{
    ProgramThread &thread = get(tid);
    thread.announced = true;
    thread.phase = ProgramThread::Phase::free;
    processes_.push_back(tid);
}

void ProgramThreads::created(pid_t tid, pid_t by)
{
    const bool foreign = get(by).foreign;
    ProgramThread &thread = get(tid);
    thread.announced = true;
    thread.foreign = foreign;
    if (!foreign)
        order_.push_back(tid);
    if (thread.first_stopped)
        start(thread);
}

void ProgramThreads::forked(pid_t pid)
{
    ProgramThread &thread = get(pid);
    thread.announced = true;
    thread.foreign = true;
    processes_.push_back(pid);
    if (thread.first_stopped)
        start(thread);
}

ProgramThread &ProgramThreads::get(pid_t tid)
{
    auto [found, added] = threads_.try_emplace(tid);
    if (added)
        found->second.tid = tid;
    return found->second;
}

void ProgramThreads::set_breakpoints(ProgramThread &thread,
                                     const std::vector<std::uint64_t> &addresses)
{
    if (thread.breakpoints == addresses)
        return;
    // DR7 off first, so that no half-written set can fire.
    poke_debug_register(thread.tid, 7, 0);
    std::uint64_t enabled = 0;
    for (std::size_t i = 0; i < addresses.size(); i++) {
        poke_debug_register(thread.tid, static_cast<int>(i), addresses[i]);
        // Slot i is switched on by bit 2i, so two addresses give 1 + 4 = 5. The type and length
        // bits above stay 0.
        enabled |= 1ull << (2 * i); // locally enabled, on execution, one byte
    }
    if (enabled != 0)
        poke_debug_register(thread.tid, 7, enabled);
    thread.breakpoints = addresses;
}

void ProgramThreads::first_stop(ProgramThread &thread)
{
    thread.first_stopped = true;
    if (thread.announced)
        start(thread);
}

void ProgramThreads::start(ProgramThread &thread)
{
    thread.first_stopped = false;
    if (thread.foreign) {
        thread.phase = ProgramThread::Phase::free;
    } else if (starts_elsewhere(thread.tid)) {
        // Watched all the same: should it come to a worker's routine, it is
        // one the tracer could not number.
        set_breakpoints(thread, entries_);
        thread.phase = ProgramThread::Phase::free;
    } else {
        set_breakpoints(thread, entries_);
        thread.phase = ProgramThread::Phase::to_entry;
    }
    resume(thread.tid, 0);
}

namespace {

struct Mapping {
    std::uint64_t end = 0;
    bool executable = false;
};

// The mapping `address` is in; none where none holds it.
std::optional<Mapping> mapping_of(pid_t tid, std::uint64_t address)
{
    std::ifstream maps(fmt::format("/proc/{}/maps", tid));
    for (std::string line; std::getline(maps, line);) {
        std::uint64_t start = 0, end = 0;
        const char *at = line.data(), *stop = line.data() + line.size();
        const auto first = std::from_chars(at, stop, start, 16);
        if (first.ec != std::errc{} || first.ptr == stop || *first.ptr != '-')
            continue;
        const auto second = std::from_chars(first.ptr + 1, stop, end, 16);
        if (second.ec == std::errc{} && start <= address && address < end) {
            // "start-end rwxp ...": the third letter of the permissions.
            const bool executable = stop - second.ptr > 3 && second.ptr[3] == 'x';
            return Mapping{end, executable};
        }
    }
    return std::nullopt;
}

} // namespace

// glibc keeps a thread's start routine in the thread's descriptor, where its
// thread pointer points, from before the thread is made: a thread whose
// descriptor holds no worker routine's address never becomes a worker, and
// runs freely from its first stop on. The descriptor is at the top of the
// thread's stack, so it ends where that mapping ends; where it cannot be
// read, the entries' breakpoints tell. The start routine's argument comes
// right after it, and may be a worker routine's address too: one that
// follows the address of code is that argument, where the start routine
// follows the scheduling policy, a small number.
bool ProgramThreads::starts_elsewhere(pid_t tid) const
{
    constexpr std::uint64_t longest_descriptor = 8192;
    user_regs_struct registers{};
    if (ptrace(PTRACE_GETREGS, tid, nullptr, &registers) != 0)
        return false;
    const std::uint64_t pointer = word_ == 8 ? registers.fs_base : registers.gs_base;
    const auto mapping = pointer == 0 ? std::nullopt : mapping_of(tid, pointer);
    if (!mapping)
        return false;
    std::vector<unsigned char> descriptor(std::min(mapping->end - pointer, longest_descriptor));
    const ssize_t got =
        pread(mem_fd_, descriptor.data(), descriptor.size(), static_cast<off_t>(pointer));
    if (got < static_cast<ssize_t>(word_))
        return false;
    const auto word_at = [&](std::size_t at) {
        std::uint64_t value = 0;
        std::memcpy(&value, descriptor.data() + at, word_);
        return value;
    };
    for (std::size_t at = 0; at + word_ <= static_cast<std::size_t>(got); at += word_) {
        if (std::find(entries_.begin(), entries_.end(), word_at(at)) == entries_.end())
            continue;
        const auto before = at == 0 ? std::nullopt : mapping_of(tid, word_at(at - word_));
        if (!before || !before->executable)
            return false;
    }
    return true;
}

bool ProgramThreads::at_breakpoint(ProgramThread &thread)
{
    using Phase = ProgramThread::Phase;
    const auto where = instruction_pointer(thread.tid);
    if (!where)
        return true; // killed since it stopped: its exit tells
    const std::uint64_t at = *where;
    if (thread.phase == Phase::free &&
        std::find(entries_.begin(), entries_.end(), at) != entries_.end()) {
        unplaced_ = thread.tid; // held there
        return true;
    }
    if (thread.phase == Phase::to_entry) {
        const auto entry = std::find(entries_.begin(), entries_.end(), at);
        if (entry == entries_.end())
            return false;
        // A worker: on its own up to its first shared step, which no other
        // thread's run can be disturbed by.
        thread.is_worker = true;
        thread.kind = static_cast<std::size_t>(entry - entries_.begin());
        // A routine whose first instruction is its first shared step (a
        // load of the variable before anything else) is there already.
        const auto &firsts = first_steps_[thread.kind];
        if (std::find(firsts.begin(), firsts.end(), at) != firsts.end()) {
            thread.phase = Phase::held;
            thread.address = at;
            return true;
        }
        thread.phase = Phase::to_first_step;
        set_breakpoints(thread, firsts);
        resume(thread.tid, 0);
        return true;
    }
    if (thread.phase == Phase::to_first_step) {
        const auto &firsts = first_steps_[thread.kind];
        if (std::find(firsts.begin(), firsts.end(), at) == firsts.end())
            return false;
        thread.phase = Phase::held;
        thread.address = at;
        return true;
    }
    if (thread.phase == Phase::running &&
        std::find(thread.breakpoints.begin(), thread.breakpoints.end(), at) !=
            thread.breakpoints.end()) {
        if (--thread.hits_left == 0) {
            thread.phase = Phase::held;
            thread.address = at;
        } else {
            resume(thread.tid, 0);
        }
        return true;
    }
    return false;
}

// Finds worker w by counting workers in order of creation. Null means it can't be told yet or
// there is no such worker. If the second of three threads is still on its way to an entry, worker
// 1 is null even when the third is known, since the second may yet take that number.
ProgramThread *ProgramThreads::worker(std::size_t w)
{
    using Phase = ProgramThread::Phase;
    std::size_t number = 0;
    for (pid_t tid : order_) {
        ProgramThread &thread = threads_.at(tid);
        if (thread.is_worker) {
            if (number++ == w)
                return &thread;
        } else if (thread.phase == Phase::new_thread || thread.phase == Phase::to_entry) {
            return nullptr; // not known yet whether it is a worker
        }
    }
    return nullptr;
}

void ProgramThreads::let_finish(ProgramThread &thread)
{
    set_breakpoints(thread, {});
    thread.phase = ProgramThread::Phase::finishing;
    resume(thread.tid, 0);
}

// The thread must be held. Count and phase are set before it is resumed, because at_breakpoint
// reads both at the next stop.
void ProgramThreads::run_to(ProgramThread &thread, const Breakpoints &stops)
{
    set_breakpoints(thread, stops.addresses);
    thread.hits_left = stops.hits;
    thread.phase = ProgramThread::Phase::running;
    resume(thread.tid, 0);
}

// The entry is marked, not erased, so the numbers of later workers don't shift. An unknown tid is
// ignored.
void ProgramThreads::gone(pid_t tid)
{
    if (auto found = threads_.find(tid); found != threads_.end())
        found->second.phase = ProgramThread::Phase::gone;
}

void ProgramThreads::at_exit(ProgramThread &thread, bool with_the_program)
{
    if (thread.is_worker && thread.phase == ProgramThread::Phase::finishing && !with_the_program) {
        thread.phase = ProgramThread::Phase::exiting;
        return;
    }
    resume(thread.tid, 0);
}

// A worker waiting in its exit stop already counts as ended, as it will run no more of the
// program's code. An unknown thread does not.
bool ProgramThreads::ended(pid_t tid) const
{
    const auto found = threads_.find(tid);
    return found != threads_.end() && (found->second.phase == ProgramThread::Phase::gone ||
                                       found->second.phase == ProgramThread::Phase::exiting);
}

std::vector<pid_t> ProgramThreads::live_threads() const
{
    std::vector<pid_t> live;
    for (const auto &[tid, thread] : threads_)
        if (thread.phase != ProgramThread::Phase::gone)
            live.push_back(tid);
    return live;
}

std::vector<pid_t> ProgramThreads::live_processes() const
{
    std::vector<pid_t> live;
    for (pid_t pid : processes_)
        if (threads_.at(pid).phase != ProgramThread::Phase::gone)
            live.push_back(pid);
    return live;
}

} // namespace racelab
