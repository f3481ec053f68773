// Workers whose steps take instructions beyond additions, one variant each
// (INSTR_VARIANT), every step of worker 1 being 1 so that the loop's count
// is found as for addup:
//   1 multiply-step  v * 1000003 % 1000002 (imul, then mul and shr to take
//                    the remainder): v, a plain load then a store
//   2 signed-step    (10 v + 2) / 11 of a signed v (a one-operand imul and
//                    sar): v for workers 0 to 2, then 2, 3, 4, 5, 6, 7, 8
//   3 shift-step     (v << (v & 7)) >> (v & 7), shifted by %cl: v
//   4 cmov-step      the load plus v, or the load itself where it is above
//                    a billion (cmov on the flags of a compare with what was
//                    read): v at every size tested
//   5 bit-lock       a lock taken by lock bts on bit 3 of a word, given back
//                    by lock btr, whose carry checks that it was held
//   6 xchg-release   a compare-and-swap lock given back by an exchange with 0
//   7 divide-step    v / ((v >> 1) | 1) (div by a register, which the model
//                    does not know): read nowhere, its refusal tested
//   8 arm-step       (3 v) >> 1, plus the signed (3 v) / 2, plus v * v, less
//                    twice (v << (v & 7)) >> (v & 7) (ARM's shifted
//                    operands, lsl, lsr, asr and mul): 0, 1 and 6 for
//                    workers 0, 1 and 2
//   9 bit-lock-store the bit lock of 5 given back by a store of 0
//  10 cmov-choice    v - 4 where v is above 4, else v (cmov on the flags of
//                    a compare of v, which the worker knows): v for workers
//                    0 to 4, 1 to 5 for workers 5 to 9
//  11 wide-shift-step (v << (v + 31)) >> (v + 31) in 64 bits (on i686: shld,
//                    shrd and shifts by %cl, as a 64-bit shift is made of
//                    32-bit halves): v
//  12 bit-lock-and   the bit lock of 5 given back by fetch_and (a locked and)
//  13 two-bit-locks  odd workers take bit 4 of the word, even ones bit 3
//                    (lock bts of a register's bit, rol, lock and with a
//                    register): two locks, which let a worker of each in at
//                    once
#include "variant_workers.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t NUM_THREADS = 10;
constexpr std::size_t NUM_ITER = 100000;

std::atomic<unsigned long> sum;
std::atomic<unsigned long> bits; // bit 3: the bit lock
std::atomic<int> glock;

[[maybe_unused]] void add(unsigned long step)
{
    sum.store(sum.load(std::memory_order_relaxed) + step, std::memory_order_relaxed);
}

void *thread_func(void *arg)
{
    const std::size_t v = reinterpret_cast<std::uintptr_t>(arg);
    [[maybe_unused]] const long sv = static_cast<long>(v);
    [[maybe_unused]] const unsigned lock_bit = 3 + (v & 1);
    for (std::size_t i = 0; i < NUM_ITER; i++) {
#if INSTR_VARIANT == 1
        add(v * 1000003 % 1000002);
#elif INSTR_VARIANT == 2
        add(static_cast<unsigned long>((sv * 10 + 2) / 11));
#elif INSTR_VARIANT == 3
        add((v << (v & 7)) >> (v & 7));
#elif INSTR_VARIANT == 4
        const unsigned long seen = sum.load(std::memory_order_relaxed);
        sum.store(seen > 1000000000 ? seen : seen + v, std::memory_order_relaxed);
#elif INSTR_VARIANT == 5
        while (bits.fetch_or(8, std::memory_order_acquire) & 8) {
        }
        add(v);
        if (!(bits.fetch_and(~8UL, std::memory_order_release) & 8))
            std::abort();
#elif INSTR_VARIANT == 6
        int expected = 0;
        while (!glock.compare_exchange_strong(expected, 1, std::memory_order_acquire))
            expected = 0;
        add(v);
        glock.exchange(0, std::memory_order_release);
#elif INSTR_VARIANT == 7
        add(v / ((v >> 1) | 1));
#elif INSTR_VARIANT == 8
        const unsigned long twice = (v << (v & 7)) >> (v & 7);
        add(((v * 3) >> 1) + static_cast<unsigned long>(sv * 3 / 2) + v * v - twice - twice);
#elif INSTR_VARIANT == 9
        while (bits.fetch_or(8, std::memory_order_acquire) & 8) {
        }
        add(v);
        bits.store(0, std::memory_order_release);
#elif INSTR_VARIANT == 10
        add(v > 4 ? v - 4 : v);
#elif INSTR_VARIANT == 11
        add(static_cast<unsigned long>((static_cast<unsigned long long>(v) << (v + 31)) >>
                                       (v + 31)));
#elif INSTR_VARIANT == 12
        while (bits.fetch_or(8, std::memory_order_acquire) & 8) {
        }
        add(v);
        bits.fetch_and(~8UL, std::memory_order_release);
#else
        while (bits.fetch_or(1UL << lock_bit, std::memory_order_acquire) & (1UL << lock_bit)) {
        }
        add(v);
        bits.fetch_and(~(1UL << lock_bit), std::memory_order_release);
#endif
    }
    return nullptr;
}

} // namespace

int main()
{
    run_workers(thread_func, NUM_THREADS);
    std::printf("sum is: %lu\n", sum.load());
    return 0;
}
