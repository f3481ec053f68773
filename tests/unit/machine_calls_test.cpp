// Calls on fixed text: a helper of the program's own whose name holds its
// parameters' templates, followed as code; the library's mutex, its trylock
// and a lock given back by a call in tail position, each a step; and a call
// of the library's other code, refused by its name. Each listing is what
// objdump prints of a build of tests/racelab/call_variants.cpp.
#include "base/build.hpp"
#include "machine/abi.hpp"
#include "machine/cpu.hpp"
#include "machine/machine.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace racelab;

Build fixture_build()
{
    Build build;
    build.name = "fixture";
    build.worker_kinds = {{"thread_func", 2, true}};
    build.iterations = 100000;
    build.result_variable = "sum";
    return build;
}

// The steps a worker takes, by kind and variable, and whether each did
// what it tried.
std::string steps_of(Machine &machine, std::size_t worker)
{
    std::string steps;
    while (!machine.done(worker)) {
        const Step s = machine.step(worker);
        steps +=
            fmt::format("{} {}{};", step_name(s.kind), s.variable, s.succeeded ? "" : " failed");
    }
    return steps;
}

// add_to(std::atomic<long>*, long), called with the total and the worker's
// index: a load and a store, in a routine of its own.
const std::string helper_listing = R"(

fixture:     file format elf64-x86-64

SYMBOL TABLE:
0000000000404078 l     O .bss	0000000000000008              (anonymous namespace)::sum


Disassembly of section .text:

00000000004013b0 <(anonymous namespace)::add_to(std::atomic<long>*, long) [clone .constprop.0]>:
  4013b0:	mov    0x2cc1(%rip),%rax        # 404078 <(anonymous namespace)::sum>
  4013b7:	add    %rdi,%rax
  4013ba:	mov    %rax,0x2cb7(%rip)        # 404078 <(anonymous namespace)::sum>
  4013c1:	ret
  4013c2:	data16 cs nopw 0x0(%rax,%rax,1)
  4013cd:	nopl   (%rax)

00000000004013d0 <(anonymous namespace)::thread_func(void*)>:
  4013d0:	mov    $0x186a0,%edx
  4013d5:	nopl   (%rax)
  4013d8:	call   4013b0 <(anonymous namespace)::add_to(std::atomic<long>*, long) [clone .constprop.0]>
  4013dd:	sub    $0x1,%rdx
  4013e1:	jne    4013d8 <(anonymous namespace)::thread_func(void*)+0x8>
  4013e3:	xor    %eax,%eax
  4013e5:	ret
)";

TEST(Calls, FollowAHelperNamedWithTemplates)
{
    const Build build = fixture_build();
    const Image image(build, helper_listing);
    Machine machine(image, Size{{2}, 2});
    EXPECT_EQ(steps_of(machine, 1), "load sum;store sum;load sum;store sum;");
    EXPECT_EQ(machine.result(), 2);
}

// pthread_mutex_trylock tried until it takes the mutex, then an unlocked
// add to the total and pthread_mutex_unlock.
const std::string trylock_listing = R"(

fixture:     file format elf64-x86-64

SYMBOL TABLE:
00000000004040a0 l     O .bss	0000000000000028              (anonymous namespace)::mutex
00000000004040c8 l     O .bss	0000000000000008              (anonymous namespace)::sum


Disassembly of section .text:

00000000004013d0 <(anonymous namespace)::thread_func(void*)>:
  4013d0:	push   %rbp
  4013d1:	mov    %rdi,%rbp
  4013d4:	push   %rbx
  4013d5:	mov    $0x186a0,%ebx
  4013da:	sub    $0x8,%rsp
  4013de:	xchg   %ax,%ax
  4013e0:	mov    $0x4040a0,%edi
  4013e5:	call   401050 <pthread_mutex_trylock@plt>
  4013ea:	test   %eax,%eax
  4013ec:	jne    4013e0 <(anonymous namespace)::thread_func(void*)+0x10>
  4013ee:	mov    $0x4040a0,%edi
  4013f3:	add    %rbp,0x2cce(%rip)        # 4040c8 <(anonymous namespace)::sum>
  4013fa:	call   401060 <pthread_mutex_unlock@plt>
  4013ff:	sub    $0x1,%rbx
  401403:	jne    4013e0 <(anonymous namespace)::thread_func(void*)+0x10>
  401405:	add    $0x8,%rsp
  401409:	xor    %eax,%eax
  40140b:	pop    %rbx
  40140c:	pop    %rbp
  40140d:	ret
)";

// A trylock fails while another worker holds the lock, returning EBUSY,
// and takes it once it is free; the worker waiting so can always step.
TEST(Calls, ATrylockFailsOnlyWhileTheLockIsHeld)
{
    const Build build = fixture_build();
    const Image image(build, trylock_listing);
    Machine machine(image, Size{{2}, 1});
    const Step taken = machine.step(0);
    EXPECT_EQ(taken.kind, StepKind::lock);
    EXPECT_TRUE(taken.succeeded);
    ASSERT_TRUE(machine.enabled(1));
    const Step refused = machine.step(1);
    EXPECT_EQ(refused.kind, StepKind::lock);
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(machine.worker(1).r[x86::ax] & 0xffffffff, 16u); // EBUSY
    EXPECT_EQ(steps_of(machine, 0), "load sum;store sum;unlock mutex;");
    EXPECT_EQ(steps_of(machine, 1), "lock mutex;load sum;store sum;unlock mutex;");
    EXPECT_EQ(machine.result(), 1);
}

// add_or_give_back(long*, pthread_mutex_t*, long): worker 0 only gives the
// mutex back, the others take it around their addition; both give it back
// by a jump to pthread_mutex_unlock, the call in tail position.
const std::string given_back_listing = R"(

fixture:     file format elf64-x86-64

SYMBOL TABLE:
00000000004040a0 l     O .bss	0000000000000028              (anonymous namespace)::mutex
00000000004040c8 l     O .bss	0000000000000008              (anonymous namespace)::sum


Disassembly of section .text:

00000000004013d0 <(anonymous namespace)::add_or_give_back(long*, pthread_mutex_t*, long) [clone .constprop.0]>:
  4013d0:	test   %rdi,%rdi
  4013d3:	jne    4013e0 <(anonymous namespace)::add_or_give_back(long*, pthread_mutex_t*, long) [clone .constprop.0]+0x10>
  4013d5:	mov    $0x4040a0,%edi
  4013da:	jmp    401050 <pthread_mutex_unlock@plt>
  4013df:	nop
  4013e0:	push   %rbx
  4013e1:	mov    %rdi,%rbx
  4013e4:	mov    $0x4040a0,%edi
  4013e9:	call   4010e0 <pthread_mutex_lock@plt>
  4013ee:	add    %rbx,0x2cd3(%rip)        # 4040c8 <(anonymous namespace)::sum>
  4013f5:	mov    $0x4040a0,%edi
  4013fa:	pop    %rbx
  4013fb:	jmp    401050 <pthread_mutex_unlock@plt>

0000000000401400 <(anonymous namespace)::thread_func(void*)>:
  401400:	push   %rbp
  401401:	mov    %rdi,%rbp
  401404:	push   %rbx
  401405:	mov    $0x186a0,%ebx
  40140a:	sub    $0x8,%rsp
  40140e:	xchg   %ax,%ax
  401410:	mov    %rbp,%rdi
  401413:	call   4013d0 <(anonymous namespace)::add_or_give_back(long*, pthread_mutex_t*, long) [clone .constprop.0]>
  401418:	sub    $0x1,%rbx
  40141c:	jne    401410 <(anonymous namespace)::thread_func(void*)+0x10>
  40141e:	add    $0x8,%rsp
  401422:	xor    %eax,%eax
  401424:	pop    %rbx
  401425:	pop    %rbp
  401426:	ret
)";

// The lock given back in tail position is a step, and the worker goes on
// in its caller. An unlock of a lock no one holds does not succeed; one of
// a lock another worker holds gives it back.
TEST(Calls, ALockGivenBackInTailPosition)
{
    const Build build = fixture_build();
    const Image image(build, given_back_listing);
    Machine alone(image, Size{{2}, 2});
    EXPECT_EQ(steps_of(alone, 1), "lock mutex;load sum;store sum;unlock mutex;"
                                  "lock mutex;load sum;store sum;unlock mutex;");
    EXPECT_EQ(steps_of(alone, 0), "unlock mutex failed;unlock mutex failed;");
    Machine both(image, Size{{2}, 1});
    both.step(1);
    const Step given = both.step(0);
    EXPECT_EQ(given.kind, StepKind::unlock);
    EXPECT_TRUE(given.succeeded);
}

// A call of the library's code that is none of its locks: refused, naming
// the function.
TEST(Calls, TheLibrarysOtherCodeRefusedByName)
{
    std::string listing = trylock_listing;
    const std::string call = "call   401050 <pthread_mutex_trylock@plt>";
    listing.replace(listing.find(call), call.size(), "call   401050 <free@plt>");
    const Build build = fixture_build();
    const Image image(build, listing);
    try {
        Machine machine(image, Size{{2}, 1});
        ADD_FAILURE() << "the call of free was followed";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "fixture: \"call 401050 <free@plt>\" calls the library's free, "
                               "code outside the program that the model does not follow, at "
                               "4013e5");
    }
}

} // namespace
