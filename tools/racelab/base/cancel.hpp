// Whether long work is to stop: the model's engines and the tracer are
// handed one, so that they ask the session, never reach into it, and a test
// can run them with none.
#pragma once

namespace racelab {

class Cancellation {
  public:
    // Never asks to stop.
    Cancellation() = default;
    // Asks to stop once `asked` returns a signal's number, which it then
    // gives as the reason.
    explicit Cancellation(int (*asked)()) : asked_(asked) {}
    // 0 while the work may go on; otherwise the signal that asked it to stop.
    int signal() const
    {
        return asked_ != nullptr ? asked_() : 0;
    }

  private:
    int (*asked_)() = nullptr;
};

} // namespace racelab
