// A worker of the own thread class whose work is given as a function.
#pragma once

#include "foundation/zq_thread.h"

#include <functional>
#include <utility>

class TWorker : public TZQThread {
public:
    explicit TWorker(std::function<void()> body) : TZQThread(false), body_(std::move(body)) {}

protected:
    void Execute() override { body_(); }

private:
    std::function<void()> body_;
};
