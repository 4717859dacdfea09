#include "value_checks.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "accurate_sum.h"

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

std::string value_problem(const double *step_events, std::int64_t T, const double *class_totals,
                          const double *class_values, std::int64_t K, bool whole)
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
    // Whole numbers add exactly while the sums stay below 2^53 (no edge list
    // comes near); fractional counts are summed compensated.
    compensated_sum events, totals;
    for (std::int64_t t = 0; t < T; ++t) events.add(step_events[t]);
    for (std::int64_t j = 0; j < K; ++j) totals.add(class_totals[j]);
    const double m = events.value(), z = totals.value();
    if (whole ? m != z : std::fabs(m - z) > 1e-9 * std::fabs(m))
        return "class_totals must add up to the number of events (" +
               format_number(m, z) + "), not " + format_number(z, m);
    return "";
}

}  // namespace quorvelnet
