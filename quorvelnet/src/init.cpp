// The engine's .Call routines and their registration.  Each routine's
// BEGIN_RCPP/END_RCPP turns an exception into an R error whose class starts
// with the exception's type (for example "quorvelnet::memory_shortfall" or
// "std::invalid_argument"), and a user interrupt into R's interrupt.
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#ifdef __unix__
#include <pthread.h>
#endif

#include "thread_team.h"

extern "C" {
// C linkage leaves the parameter list out of the symbol name, so a prototype here that disagrees
// with its definition still links. The number of SEXP parameters therefore has to agree in three
// places: the definition, this declaration and the count in call_methods. To add a routine or
// change its arguments, update all three together.
SEXP quorvelnet_ingest(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_fit(SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_evaluate(SEXP, SEXP, SEXP);
SEXP quorvelnet_step_totals(SEXP, SEXP);
SEXP quorvelnet_log_totals(SEXP, SEXP, SEXP);
SEXP quorvelnet_redraw(SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_row_quantiles(SEXP, SEXP);
SEXP quorvelnet_offset_fit(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_penalised_variances(SEXP, SEXP, SEXP);
SEXP quorvelnet_penalised_step(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_attachment(SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_exposure(SEXP, SEXP);
SEXP quorvelnet_expand(SEXP);
// Arguments are matched by position and all have the type SEXP, so the compiler cannot notice two
// of them exchanged. A change of order has to be made in the R call and in the definition at the
// same time.
SEXP quorvelnet_simulate(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_window_parts(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_window_fit(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
// An empty list in C++ means no arguments at all, which is why the table gives this routine a
// count of 0. That is still a checked count: R turns off the check only for -1.
SEXP quorvelnet_available_memory();
SEXP quorvelnet_team_begin();
SEXP quorvelnet_check_values(SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_first_mismatch(SEXP, SEXP, SEXP);
SEXP quorvelnet_any_na(SEXP);
SEXP quorvelnet_results_held();
SEXP quorvelnet_checksum(SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_fields_checksum(SEXP);
SEXP quorvelnet_cooccupancy(SEXP, SEXP);
SEXP quorvelnet_ageing_fit(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_ageing_heldout(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_ageing_attachment(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_ageing_fitness(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_simulate_ageing(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_forget_preparations();
SEXP quorvelnet_fitness_workspace(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_fitness_pass(SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_fitness_point(SEXP, SEXP, SEXP, SEXP, SEXP, SEXP);
SEXP quorvelnet_team_end(SEXP);
}

namespace {

// Each entry holds the name R looks up, the function's address and its number of arguments. R
// compares that number with the call before entering the routine: quorvelnet_simulate_ageing is
// entered as 10, so a .Call passing nine values ends in an R error. The cast to DL_FUNC discards
// the real signature, so the compiler cannot check the count, and a wrong one would have the
// function called with the wrong number of arguments. Entries are found by name, so their order is
// free, but the null entry must stay last because R reads the table until it meets it.
const R_CallMethodDef call_methods[] = {
    {"quorvelnet_ingest", reinterpret_cast<DL_FUNC>(&quorvelnet_ingest), 5},
    {"quorvelnet_fit", reinterpret_cast<DL_FUNC>(&quorvelnet_fit), 4},
    {"quorvelnet_evaluate", reinterpret_cast<DL_FUNC>(&quorvelnet_evaluate), 3},
    {"quorvelnet_log_totals", reinterpret_cast<DL_FUNC>(&quorvelnet_log_totals), 3},
    {"quorvelnet_offset_fit", reinterpret_cast<DL_FUNC>(&quorvelnet_offset_fit), 6},
    {"quorvelnet_redraw", reinterpret_cast<DL_FUNC>(&quorvelnet_redraw), 4},
    {"quorvelnet_row_quantiles", reinterpret_cast<DL_FUNC>(&quorvelnet_row_quantiles), 2},
    {"quorvelnet_penalised_step", reinterpret_cast<DL_FUNC>(&quorvelnet_penalised_step), 6},
    {"quorvelnet_penalised_variances",
     reinterpret_cast<DL_FUNC>(&quorvelnet_penalised_variances), 3},
    {"quorvelnet_step_totals", reinterpret_cast<DL_FUNC>(&quorvelnet_step_totals), 2},
    {"quorvelnet_attachment", reinterpret_cast<DL_FUNC>(&quorvelnet_attachment), 5},
    {"quorvelnet_exposure", reinterpret_cast<DL_FUNC>(&quorvelnet_exposure), 2},
    {"quorvelnet_expand", reinterpret_cast<DL_FUNC>(&quorvelnet_expand), 1},
    {"quorvelnet_simulate", reinterpret_cast<DL_FUNC>(&quorvelnet_simulate), 9},
    {"quorvelnet_window_parts", reinterpret_cast<DL_FUNC>(&quorvelnet_window_parts), 7},
    {"quorvelnet_window_fit", reinterpret_cast<DL_FUNC>(&quorvelnet_window_fit), 7},
    {"quorvelnet_available_memory", reinterpret_cast<DL_FUNC>(&quorvelnet_available_memory), 0},
    {"quorvelnet_checksum", reinterpret_cast<DL_FUNC>(&quorvelnet_checksum), 4},
    {"quorvelnet_fields_checksum", reinterpret_cast<DL_FUNC>(&quorvelnet_fields_checksum), 1},
    {"quorvelnet_cooccupancy", reinterpret_cast<DL_FUNC>(&quorvelnet_cooccupancy), 2},
    {"quorvelnet_ageing_fit", reinterpret_cast<DL_FUNC>(&quorvelnet_ageing_fit), 7},
    {"quorvelnet_ageing_heldout", reinterpret_cast<DL_FUNC>(&quorvelnet_ageing_heldout), 6},
    {"quorvelnet_ageing_attachment", reinterpret_cast<DL_FUNC>(&quorvelnet_ageing_attachment), 7},
    {"quorvelnet_ageing_fitness", reinterpret_cast<DL_FUNC>(&quorvelnet_ageing_fitness), 8},
    {"quorvelnet_simulate_ageing", reinterpret_cast<DL_FUNC>(&quorvelnet_simulate_ageing), 10},
    {"quorvelnet_forget_preparations", reinterpret_cast<DL_FUNC>(&quorvelnet_forget_preparations), 0},
    {"quorvelnet_fitness_workspace", reinterpret_cast<DL_FUNC>(&quorvelnet_fitness_workspace), 6},
    {"quorvelnet_fitness_pass", reinterpret_cast<DL_FUNC>(&quorvelnet_fitness_pass), 4},
    {"quorvelnet_fitness_point", reinterpret_cast<DL_FUNC>(&quorvelnet_fitness_point), 6},
    {"quorvelnet_check_values", reinterpret_cast<DL_FUNC>(&quorvelnet_check_values), 4},
    {"quorvelnet_first_mismatch", reinterpret_cast<DL_FUNC>(&quorvelnet_first_mismatch), 3},
    {"quorvelnet_any_na", reinterpret_cast<DL_FUNC>(&quorvelnet_any_na), 1},
    {"quorvelnet_results_held", reinterpret_cast<DL_FUNC>(&quorvelnet_results_held), 0},
    {"quorvelnet_team_begin", reinterpret_cast<DL_FUNC>(&quorvelnet_team_begin), 0},
    {"quorvelnet_team_end", reinterpret_cast<DL_FUNC>(&quorvelnet_team_end), 1},
    {nullptr, nullptr, 0}};

}  // namespace

// In the child of a fork the runtime's thread pool is gone while its
// bookkeeping says otherwise: a region of more than one thread would wait
// for threads that do not exist.  The child runs every region on one
// thread (parallel::mclapply's workers, for instance).  The handler stays
// registered for the life of the process, so the library is never
// unloaded (the package has no .onUnload).
static void child_after_fork() { quorvelnet::enter_forked_child(); }

// R finds this function by its name, R_init_ followed by the library's name, and calls it when it
// loads the library. Renaming the library without renaming this function, or dropping the C
// linkage, would leave the steps below silently undone.
extern "C" void R_init_quorvelnet(DllInfo *dll)
{
#ifdef __unix__
    // The two null arguments are the handlers that would run in the parent before and after the
    // fork. Only the child needs one, and it runs there before fork returns, so the child's state
    // is set before any of its own code can start a region. The guard matches the one around the
    // pthread.h include.
    pthread_atfork(nullptr, nullptr, child_after_fork);
#endif
    // The null tables stand for the .C, .Fortran and .External interfaces, in the order .C, .Call,
    // .Fortran, .External, so the routines are registered for .Call alone.
    R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
    // With dynamic lookup off, R resolves names in this library only through the registered table.
    // A routine that is declared and defined but has no entry in call_methods is not found from R,
    // even if the library exports its symbol.
    R_useDynamicSymbols(dll, FALSE);
}
