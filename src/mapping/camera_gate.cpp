/*
 * Decides which frame times are let through, and derives the period for that from a lag in
 * seconds. The gate keeps the next due time and the time of the last call; due() moves both on,
 * and setPeriod() rebases the due time on the last call, admitted or not. Sums and products stop
 * at the largest 64-bit value, so a huge period can't wrap round to an early due time.
 */
#include "mapping/camera_gate.hpp"

#include <limits>

namespace zavrin::desktop {
namespace {

constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return b > kLargest - a ? kLargest : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
    return a != 0 && b > kLargest / a ? kLargest : a * b;
}

}  // namespace

void PeriodicGate::setPeriod(std::uint64_t period_ns) {
    if (period_ns == period_) {
        return;
    }
    period_ = period_ns;
    if (started_ && period_ns != 0) {
        next_due_ = saturating_add(last_, period_ns);
    }
}

bool PeriodicGate::due(std::uint64_t now) {
    if (started_ && now >= last_) {
        last_ = now;
        if (period_ != 0 && now < next_due_) {
            return false;
        }
        if (period_ != 0) {
            // Steps over the due times already missed without leaving the grid: with a period of
            // 100 and 200 due, a call at 450 counts 3 periods and makes 500 the next.
            const std::uint64_t periods = (now - next_due_) / period_ + 1;
            next_due_ = saturating_add(next_due_, saturating_multiply(periods, period_));
        }
        return true;
    }
    started_ = true;
    last_ = now;
    next_due_ = saturating_add(now, period_);
    return true;
}

void PeriodicGate::restart() {
    next_due_ = 0;
    last_ = 0;
    started_ = false;
}

std::uint64_t admission_period_for_lag(double lag_s) {
    if (!(lag_s > 0.25)) {
        return PeriodicGate::kDefaultPeriodNs;
    }
    // Joins the default without a jump: 0.25 s would give 1e8 ns, 0.5 s gives 2e8. The cap is
    // tested on the double, so an infinite lag never reaches the cast.
    const double period = lag_s * 4e8;
    if (period >= 1e9) {
        return 1'000'000'000;
    }
    return static_cast<std::uint64_t>(period);
}

}  // namespace zavrin::desktop
