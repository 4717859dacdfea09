// The checks every set of event statistics passes before the engine reads
// it, whichever routine reads it: counts that are finite and not negative
// (and whole, for those of an edge list), class values that are positive, finite and increasing, and
// class totals that add up to the events.  Each fault is described in
// words that name the field, the position and the value, so that an object
// edited by hand (or a file damaged on disk) is refused with a message the
// user can act on, not read into a number without meaning.
#ifndef QUORVELNET_VALUE_CHECKS_H
#define QUORVELNET_VALUE_CHECKS_H

#include <cstdint>
#include <string>

namespace quorvelnet {

// "" when the values pass, else what is wrong.  step_events: T values;
// class_totals and class_values: K values.  With `whole`, the counts must
// be whole numbers and add up exactly (as those of an edge list do); else
// fractional counts (expected values, say) may add up to 1e-9 relative.
// O(T + K).
std::string value_problem(const double *step_events, std::int64_t T, const double *class_totals,
                          const double *class_values, std::int64_t K, bool whole);

// The first i (from 0) with x[i] != y[i] + offset, comparisons with a NaN
// passed over (as R's which(x != y + offset)[1]), or -1; by the team, the
// least position of any chunk taken, so the answer does not depend on it.
std::int64_t first_mismatch(const double *x, const double *y, double offset, std::int64_t n);

// %.15g, or %.17g where two numbers that differ would print alike at 15
// digits; NA, NaN and Inf as R prints them.
std::string format_number(double x, double other);

}  // namespace quorvelnet

#endif
