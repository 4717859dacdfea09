// The floor of an engine pass: one parallel read of the stored event
// statistics (the changes, their step offsets, the step events, the class
// values and the class totals), summed so that the reads cannot be dropped;
// `reads` such reads in a row, so that the floor can be timed as the pass
// is, by the difference of many and one (bench/engine.R).  For
// bench/engine.R only.
#include <R.h>
#include <Rinternals.h>
#include <omp.h>

#include <cstdint>

extern "C" SEXP bench_read_events(SEXP changes, SEXP change_start, SEXP step_events,
                                  SEXP class_values, SEXP class_totals, SEXP reads)
{
    const int *c = INTEGER(changes);
    const double *s = REAL(change_start), *m = REAL(step_events);
    const double *k = REAL(class_values), *z = REAL(class_totals);
    const R_xlen_t nc = XLENGTH(changes), ns = XLENGTH(step_events),
                   nk = XLENGTH(class_values);
    const int n = Rf_asInteger(reads);
    double out = 0;
    for (int r = 0; r < n; ++r) {
        std::int64_t total = 0;
        double steps = 0, classes = 0;
        #pragma omp parallel
        {
            #pragma omp for reduction(+ : total) schedule(static) nowait
            for (R_xlen_t i = 0; i < nc; ++i) total += c[i];
            #pragma omp for reduction(+ : steps) schedule(static) nowait
            for (R_xlen_t t = 0; t < ns; ++t) steps += s[t] + m[t];
            #pragma omp for reduction(+ : classes) schedule(static)
            for (R_xlen_t j = 0; j < nk; ++j) classes += k[j] + z[j];
        }
        out += static_cast<double>(total) + steps + classes;
    }
    return Rf_ScalarReal(out);
}
