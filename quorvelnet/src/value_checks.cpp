#include "value_checks.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>
#include <algorithm>

#include "accurate_sum.h"
#include "event_stats.h"
#include "omp_directive.h"

namespace quorvelnet {

namespace {

// R's NA_real_ is a NaN whose low word is 1954.
bool is_r_na(double x)
{
    if (!std::isnan(x)) return false;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0xffffffffu) == 1954;
}

std::string position(const char *unit, std::int64_t i)
{
    return std::string(unit) + " " + std::to_string(i + 1);
}

// Counts: finite, not negative, whole.
std::string count_problem(const double *x, std::int64_t n, const char *name, const char *unit,
                          bool whole)
{
    for (std::int64_t i = 0; i < n; ++i) {
        const double v = x[i];
        const char *fault = !std::isfinite(v)                  ? " must be finite numbers, without NA"
                            : v < 0                            ? " must not be negative"
                            : whole && v != std::floor(v)      ? " must be whole numbers"
                                                               : nullptr;
        if (fault)
            return std::string(name) + fault + " (" + position(unit, i) + " is " +
                   format_number(v, v) + ")";
    }
    return "";
}

}  // namespace

std::string format_number(double x, double other)
{
    if (is_r_na(x)) return "NA";
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    char a[40], b[40];
    std::snprintf(a, sizeof a, "%.15g", x);
    std::snprintf(b, sizeof b, "%.15g", other);
    if (x != other && std::strcmp(a, b) == 0) std::snprintf(a, sizeof a, "%.17g", x);
    return a;
}

namespace {

// The checks and sums in order: the first fault's message, and the sums of
// the events and of the class totals.
std::string value_problem_in_order(const double *step_events, std::int64_t T,
                                   const double *class_totals, const double *class_values,
                                   std::int64_t K, bool whole, double &m, double &z)
{
    std::string p = count_problem(step_events, T, "step_events", "step", whole);
    if (p.empty()) p = count_problem(class_totals, K, "class_totals", "class", whole);
    if (!p.empty()) return p;
    for (std::int64_t j = 0; j < K; ++j) {
        const double k = class_values[j];
        if (!(k > 0) || !std::isfinite(k))
            return "class_values must be positive and finite (" + position("class", j) + " is " +
                   format_number(k, k) + ")";
        if (j > 0 && !(k > class_values[j - 1]))
            return "class_values must increase from class to class (" + position("class", j) +
                   " is " + format_number(k, class_values[j - 1]) + ", after " +
                   format_number(class_values[j - 1], k) + ")";
    }
    compensated_sum events, totals;
    for (std::int64_t t = 0; t < T; ++t) events.add(step_events[t]);
    for (std::int64_t j = 0; j < K; ++j) totals.add(class_totals[j]);
    m = events.value();
    z = totals.value();
    return "";
}

constexpr std::int64_t kCheckChunk = std::int64_t(1) << 16;

// Whether every count of x is finite and not negative (and whole, given
// `whole`), whether all are whole, and their plain sum, by the team.  The
// sum is used only when every count is whole and it is below 2^53, where it
// is exact in any order.
struct count_scan {
    bool sound = true, all_whole = true;
    double sum = 0;
};
count_scan scan_counts(const double *x, std::int64_t n, bool whole)
{
    const std::int64_t chunks = (n + kCheckChunk - 1) / kCheckChunk;
    double sum = 0;
    int sound = 1, all_whole = 1;
    QUORVELNET_OMP(omp parallel for num_threads(threads_for_chunks(chunks)) reduction(+ : sum) reduction(&& : sound, all_whole))
    for (std::int64_t c = 0; c < chunks; ++c) {
        const std::int64_t end = std::min(n, (c + 1) * kCheckChunk);
        bool ok = true, integral = true;
        for (std::int64_t i = c * kCheckChunk; i < end; ++i) {
            const double v = x[i];
            const bool is_whole = v == std::floor(v);
            ok &= std::isfinite(v) && v >= 0 && (!whole || is_whole);
            integral &= is_whole;
            sum += v;
        }
        sound = sound && ok;
        all_whole = all_whole && integral;
    }
    count_scan r;
    r.sound = sound != 0;
    r.all_whole = all_whole != 0;
    r.sum = sum;
    return r;
}

// Whether the class values are positive, finite and increasing, by the team.
bool values_increase(const double *k, std::int64_t K)
{
    const std::int64_t chunks = (K + kCheckChunk - 1) / kCheckChunk;
    int sound = 1;
    QUORVELNET_OMP(omp parallel for num_threads(threads_for_chunks(chunks)) reduction(&& : sound))
    for (std::int64_t c = 0; c < chunks; ++c) {
        const std::int64_t end = std::min(K, (c + 1) * kCheckChunk);
        bool ok = true;
        for (std::int64_t j = c * kCheckChunk; j < end; ++j)
            ok &= k[j] > 0 && std::isfinite(k[j]) && (j == 0 || k[j] > k[j - 1]);
        sound = sound && ok;
    }
    return sound != 0;
}

}  // namespace

std::int64_t first_mismatch(const double *x, const double *y, double offset, std::int64_t n)
{
    const std::int64_t chunks = (n + kCheckChunk - 1) / kCheckChunk;
    std::int64_t first = n;
    QUORVELNET_OMP(omp parallel for num_threads(threads_for_chunks(chunks)) reduction(min : first))
    for (std::int64_t c = 0; c < chunks; ++c) {
        const std::int64_t end = std::min(n, (c + 1) * kCheckChunk);
        for (std::int64_t i = c * kCheckChunk; i < end; ++i) {
            const double e = y[i] + offset;
            if (!std::isnan(x[i]) && !std::isnan(e) && x[i] != e) {
                first = std::min(first, i);
                break;
            }
        }
    }
    return first < n ? first : -1;
}

std::string value_problem(const double *step_events, std::int64_t T, const double *class_totals,
                          const double *class_values, std::int64_t K, bool whole)
{
    double m = 0, z = 0;
    // The team checks, and sums where every count is whole and the sums stay
    // below 2^53, as those of an edge list do: every partial sum is then an
    // exact whole number, in any order, and equal to the compensated sum in
    // order.  Otherwise, and to say what is wrong, the checks and sums run
    // in order (fractional counts are summed compensated).
    const count_scan events = scan_counts(step_events, T, whole);
    const count_scan totals = scan_counts(class_totals, K, whole);
    constexpr double kExact = 9007199254740992.0;  // 2^53
    if (events.sound && totals.sound && values_increase(class_values, K) && events.all_whole &&
        totals.all_whole && events.sum < kExact && totals.sum < kExact) {
        m = events.sum;
        z = totals.sum;
    } else {
        const std::string p =
            value_problem_in_order(step_events, T, class_totals, class_values, K, whole, m, z);
        if (!p.empty()) return p;
    }
    if (whole ? m != z : std::fabs(m - z) > 1e-9 * std::fabs(m))
        return "class_totals must add up to the number of events (" +
               format_number(m, z) + "), not " + format_number(z, m);
    return "";
}

}  // namespace quorvelnet
