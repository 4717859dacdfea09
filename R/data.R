#' A simulated growing network
#'
#' @description The edge list of one growing network simulated with
#' \code{\link{simulate_attachment}} under preferential attachment with
#' \eqn{\alpha = 0.8}{alpha = 0.8} and offset 1: two initial nodes, then 1500 steps at
#' each of which one new node arrives and makes 1 to 3 edges to existing
#' nodes.
#'
#' @format
#' A data frame of 2986 edges (a \code{"quorvel_network"}, as
#' \code{\link{simulate_attachment}} returns) with columns \code{from} and
#' \code{to} (integer node numbers) and \code{time} (the step, 0 for the
#' initial edge).
#'
#' @source
#' Simulated by the script \file{data-raw/growing_network.R} in the package's
#' source repository (seed 20261222).
#'
#' @examples
#' d <- with(growing_network, attachment_data(from, to, time))
#' estimate_alpha(d)
#' @keywords datasets
#' @docType data
#' @usage growing_network
#' @name growing_network
NULL
