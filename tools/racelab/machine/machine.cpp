// The Machine: the workers of one program, each run on the core of its
// processor (cpu.cpp, with x86.cpp or arm.cpp) until its next shared step;
// every access to a shared variable, every library lock operation and every
// call of the kernel's compare-and-swap helper is a step, which the
// schedule orders.
#include "base/build.hpp"
#include "base/errors.hpp"
#include "machine/cpu.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <stdexcept>
#include <typeinfo>

namespace racelab {

const char *step_name(StepKind kind)
{
    switch (kind) {
    case StepKind::load:
        return "load";
    case StepKind::store:
        return "store";
    case StepKind::rmw:
        return "read-modify-write";
    case StepKind::cas:
        return "compare-and-swap";
    case StepKind::lock:
        return "lock";
    case StepKind::unlock:
        return "unlock";
    }
    return "?";
}

namespace {

// A jump that always leaves the routine for another's start: the compiler's
// call in tail position, from which the callee returns to the routine's
// own caller.
bool tail_call(const InstructionSet &isa, const Decoded &d, const std::vector<Instruction> &code)
{
    const bool leaves = d.target < code.front().address || d.target > code.back().address;
    return !d.direct_call && isa.row(d).loop == LoopPart::jumps &&
           d.condition == Condition::always && leaves && !d.callee.empty() &&
           d.callee.find('+') == std::string::npos;
}

// The instruction decoded; a refusal to read it names its source line too,
// where the file has one for it.
Decoded decode_naming_the_line(const Image &image, const Instruction &insn, std::uint64_t next,
                               const std::string &context)
{
    try {
        return image.abi().instruction_set->decode(insn, next, context);
    } catch (const std::runtime_error &refused) {
        const std::optional<std::string> line = image.source_line(insn.address);
        if (!line || typeid(refused) != typeid(std::runtime_error))
            throw;
        unreadable(fmt::format("{} ({})", refused.what(), *line));
    }
}

// Decodes a routine into the workers' code, and every routine it calls in
// the file; returns the routine's own code, decoded.
std::vector<Decoded> read_routine_into(WorkerCode &workers, const Image &image,
                                       const std::string &name)
{
    const auto &code = image.routine(name);
    const InstructionSet &isa = *image.abi().instruction_set;
    std::vector<Decoded> decoded;
    for (std::size_t i = 0; i < code.size(); i++) {
        const std::uint64_t next = i + 1 < code.size() ? code[i + 1].address : code[i].address + 4;
        // What a refusal to read it names: the routine and the address, so
        // that the one instruction that stops the model is found at once.
        const std::string context =
            fmt::format("{}, {} at {:x}", image.build().name, name, code[i].address);
        Decoded d = decode_naming_the_line(image, code[i], next, context);
        if (d.direct_call || tail_call(isa, d, code))
            d.call = call_kind(d.callee);
        if (!d.direct_call && d.call != CallKind::none)
            d.may_share = d.call != CallKind::into_file;
        if (!workers.index.contains(d.address)) {
            workers.index.emplace(d.address, workers.code.size());
            workers.code.push_back(d);
        }
        if (d.call == CallKind::into_file && !workers.index.contains(d.target))
            read_routine_into(workers, image, d.callee);
        decoded.push_back(std::move(d));
    }
    return decoded;
}

// Every worker kind's routine, decoded with what it calls, and where the
// build's iteration count is written in each.
std::shared_ptr<const WorkerCode> decode_workers(const Image &image)
{
    const Build &build = image.build();
    auto workers = std::make_shared<WorkerCode>();
    for (const WorkerKind &kind : build.worker_kinds) {
        const std::string routine = worker_symbol(kind.routine);
        // Bad input, as a result variable not in the file is.
        if (!image.has_routine(routine))
            throw InputError(fmt::format("{}: no routine {} in {}, where its description has its "
                                         "workers",
                                         build.name, routine, build.file.string()));
        const std::vector<Decoded> code = read_routine_into(*workers, image, routine);
        workers->entries.push_back(code.front().address);
        if (build.iterations.value_or(0) != 0)
            for (std::uint64_t site : loop_bound_sites(*image.abi().instruction_set, code))
                workers->bound_sites.insert(site);
    }
    for (Decoded &d : workers->code) {
        if (const auto n = workers->index.find(d.next); n != workers->index.end())
            d.next_index = n->second;
        if (const auto t = workers->index.find(d.target); t != workers->index.end())
            d.target_index = t->second;
    }
    return workers;
}

std::shared_ptr<Machine::Program> read_program(const Image &image, const Size &size)
{
    auto program = std::make_shared<Machine::Program>();
    program->image = &image;
    program->abi = &image.abi();
    program->isa = program->abi->instruction_set;
    program->name = image.build().name;
    program->kinds = image.build().worker_kinds;
    if (size.counts.size() != program->kinds.size())
        unreadable(fmt::format("{}: the size names {} kinds of worker, the program has {}",
                               program->name, size.counts.size(), program->kinds.size()));
    program->iterations_in_code = image.build().iterations.value_or(0);
    program->iterations = size.iterations.value_or(program->iterations_in_code);
    // What the build's description names must be in its file: a row that
    // does not fit the file is bad input, not code the model cannot read.
    program->result_type = image.result_type();
    program->result = &image.result_variable();
    program->decoded = image.worker_code();
    for (std::size_t k = 0; k < program->kinds.size(); k++)
        for (unsigned i = 0; i < size.counts[k]; i++) {
            program->arguments.push_back(program->kinds[k].index_argument ? i : 0);
            program->kind_of.push_back(k);
        }
    return program;
}

} // namespace

std::shared_ptr<const WorkerCode> Image::worker_code() const
{
    // Beside the search, the argument and the replays of one image run on
    // threads of their own, each making its Machines: the first decodes,
    // the others wait for it.
    const std::lock_guard<std::mutex> decoding(decoding_);
    if (!worker_code_)
        worker_code_ = decode_workers(*this);
    return worker_code_;
}

Machine::Machine(const Image &image, const Size &size)
{
    const auto program = read_program(image, size);
    program_ = program;

    // The shared variables, as one window over the program's data, each as
    // its initializer (or none, 0) starts it.
    std::uint64_t low = ~0ULL, high = 0;
    for (const Variable &v : image.variables()) {
        low = std::min(low, v.address);
        high = std::max(high, v.address + v.size);
    }
    if (low > high || high - low > 65536)
        unreadable(fmt::format("{}: its variables are too far apart to model", program->name));
    shared_.base = low;
    shared_.bytes.resize(high - low);
    for (std::uint64_t at = low; at < high; at++)
        shared_.bytes[at - low] = image.initial_byte(at);

    for (std::size_t w = 0; w < program->arguments.size(); w++) {
        auto worker = std::make_shared<Worker>();
        start(*worker, *program->abi, program->arguments[w]);
        worker->kind = program->kind_of[w];
        worker->pc = program->decoded->entries[worker->kind];
        worker->at = program->index_of(worker->pc);
        workers_.push_back(std::move(worker));
    }
    for (std::size_t w = 0; w < workers_.size(); w++)
        advance(w);
}

std::size_t Machine::workers() const
{
    return workers_.size();
}

bool Machine::done(std::size_t worker) const
{
    return workers_[worker]->finished;
}

bool Machine::all_done() const
{
    return std::all_of(workers_.begin(), workers_.end(), [](const auto &w) { return w->finished; });
}

std::size_t Machine::kind_of(std::size_t worker) const
{
    return workers_[worker]->kind;
}

Machine::Worker &Machine::own(std::size_t worker)
{
    if (workers_[worker].use_count() > 1)
        workers_[worker] = std::make_shared<Worker>(*workers_[worker]);
    return *workers_[worker];
}

void Machine::advance(std::size_t worker)
{
    constexpr int most_local = 100000; // instructions without a step: a loop of its own
    Worker &w = own(worker);
    Cpu cpu(*program_, w, shared_, &held_);
    for (int count = 0; !w.finished; count++) {
        if (count > most_local)
            unreadable(fmt::format("{}: a worker runs {} instructions without a shared step",
                                   program_->name, most_local));
        const Decoded &d = program_->decoded->code[w.at];
        if (d.may_share && cpu.shared_access(d))
            return;
        cpu.execute(d, nullptr, std::nullopt);
    }
}

bool Machine::enabled(std::size_t worker) const
{
    const Worker &w = *workers_[worker];
    if (w.finished)
        return false;
    // A lock is taken in one step, which can run only while it is free; a
    // trylock runs either way.
    const Decoded &d = program_->decoded->code[w.at];
    if (d.call == CallKind::lock) {
        const std::uint64_t address = first_argument(*program_->abi, w);
        return std::find(held_.begin(), held_.end(), address) == held_.end();
    }
    return true;
}

Step Machine::step(std::size_t worker)
{
    Worker &w = own(worker);
    if (w.finished)
        throw std::logic_error("a step of a worker that has finished");
    Step taken{};
    Cpu cpu(*program_, w, shared_, &held_);
    const Decoded &d = program_->decoded->code[w.at];
    cpu.execute(d, &taken);
    // A step the instruction did not record is one the model cannot follow:
    // it must say so, never let it pass for a load.
    if (taken.variable.empty())
        unreadable(fmt::format("{}: the model does not know how \"{}\" uses a shared variable, "
                               "at {:x}",
                               program_->name, d.text, d.address));
    advance(worker);
    return taken;
}

std::string Machine::pending(std::size_t worker) const
{
    const Worker &w = *workers_[worker];
    return w.finished ? std::string() : std::string(program_->decoded->code[w.at].text);
}

void Machine::set_result(long long value)
{
    const Variable &v = *program_->result;
    const std::uint64_t raw = program_->result_type->raw(value);
    for (unsigned b = 0; b < program_->result_type->bytes(); b++)
        shared_.bytes[v.address + b - shared_.base] = static_cast<std::uint8_t>(raw >> (8 * b));
}

long long Machine::result() const
{
    const Variable &v = *program_->result;
    std::array<std::uint8_t, 8> bytes{};
    for (unsigned b = 0; b < program_->result_type->bytes(); b++)
        bytes[b] = shared_.get(v.address + b);
    return program_->result_type->value_of(bytes);
}

std::shared_ptr<const Machine::Worker> Machine::local(std::size_t worker) const
{
    return workers_[worker];
}

void Machine::set_local(std::size_t worker, std::shared_ptr<const Worker> local)
{
    // Safe to make writable: own() copies it first while anyone else holds it.
    workers_[worker] = std::const_pointer_cast<Worker>(std::move(local));
}

std::string Machine::shared_key() const
{
    std::string shared(shared_.bytes.begin(), shared_.bytes.end());
    for (std::uint64_t lock : held_)
        shared += fmt::format("held {:x},", lock);
    return shared;
}

std::string Machine::local_key(std::size_t worker) const
{
    const Worker &w = *workers_[worker];
    if (w.finished)
        return fmt::format("{}|done", w.kind);
    const Flags &f = w.flags;
    std::string k =
        fmt::format("{}|{:x}|{}{}{}{}|", w.kind, w.pc, f.zero, f.sign, f.carry, f.overflow);
    for (int r = 0; r < program_->isa->registers; r++)
        k += fmt::format("{:x},", w.r[static_cast<std::size_t>(r)]);
    for (std::uint64_t x : w.x87)
        k += fmt::format("f{:x},", x);
    for (std::uint64_t x : w.xmm)
        k += fmt::format("{:x},", x);
    if (w.rmw_loaded)
        k += fmt::format("h{:x},", *w.rmw_loaded);
    // The live part of its stack, which the worker may read again: from the
    // red zone below the stack pointer up. What lies below that is dead, and
    // would only tell apart states that are the same.
    const Bytes &stack = w.memory;
    const std::uint64_t sp = w.r.at(static_cast<std::size_t>(program_->abi->stack_pointer));
    if (sp >= stack.base && sp - stack.base <= stack.bytes.size()) {
        const std::uint64_t live =
            sp - std::min<std::uint64_t>(program_->abi->red_zone, sp - stack.base);
        k.append(stack.bytes.begin() + static_cast<std::ptrdiff_t>(live - stack.base),
                 stack.bytes.end());
    }
    return k;
}

std::string Machine::key() const
{
    std::vector<std::string> locals;
    for (std::size_t w = 0; w < workers_.size(); w++)
        locals.push_back(local_key(w));
    // Workers of one kind in the same local state are interchangeable.
    std::sort(locals.begin(), locals.end());
    std::string key = shared_key();
    for (const std::string &l : locals)
        key += "#" + l;
    return key;
}

} // namespace racelab
