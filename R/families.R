# What a family and a structure are: one table each, read everywhere a
# fit, a check or a summary needs to know (no test of a name or a code
# anywhere else).
#
# A family: its native code; whether it has degrees of freedom and
# skewness vectors; the families it contains (itself included: those whose
# fits it can start from); its costs, in normal units: of one EM iteration
# (which problems are small and which fits are accelerated) and of a whole
# model's fit, starts included (the scheduling of a selection); whether its
# start-up from a partition differs from its EM iterations (the skew-t
# start-up holds the degrees of freedom at 4).
vk_family_table <- list(
  "normal" = list(code = 1L, dof = FALSE, skew = FALSE, contains = "normal",
                  cost = c(iteration = 1, model = 1), startup = FALSE),
  "t" = list(code = 2L, dof = TRUE, skew = FALSE, contains = c("normal", "t"),
             cost = c(iteration = 1.5, model = 1), startup = FALSE),
  "skew-normal" = list(code = 3L, dof = FALSE, skew = TRUE, contains = c("normal", "skew-normal"),
                       cost = c(iteration = 5, model = 7), startup = FALSE),
  "skew-t" = list(code = 4L, dof = TRUE, skew = TRUE,
                  contains = c("normal", "t", "skew-normal", "skew-t"),
                  cost = c(iteration = 18, model = 15), startup = TRUE))

# A structure of the scale matrices: its native code; whether its matrices
# are diagonal, multiples of the identity (scalar) and pooled (one matrix
# shared by the components); the fewest members a component needs.
vk_structure_table <- list(
  "common" = list(code = 1L, diagonal = FALSE, scalar = FALSE, pooled = TRUE,
                  members = function(p) 2L),
  "common-diagonal" = list(code = 2L, diagonal = TRUE, scalar = FALSE, pooled = TRUE,
                           members = function(p) 2L),
  "unrestricted" = list(code = 3L, diagonal = FALSE, scalar = FALSE, pooled = FALSE,
                        members = function(p) p + 1L),
  "diagonal" = list(code = 4L, diagonal = TRUE, scalar = FALSE, pooled = FALSE,
                    members = function(p) 2L),
  "spherical" = list(code = 5L, diagonal = TRUE, scalar = TRUE, pooled = FALSE,
                     members = function(p) 2L))

# Names by native code.
vk_families <- vapply(vk_family_table, `[[`, 0L, "code")
vk_structures <- vapply(vk_structure_table, `[[`, 0L, "code")

vk_fam <- function(family) vk_family_table[[family]]
vk_str <- function(structure) vk_structure_table[[structure]]

# The symmetric family a skew family starts from: the one it contains with
# its degrees of freedom and no skewness.
vk_symmetric <- function(family) {
  f <- vk_fam(family)
  for (name in f$contains) {
    h <- vk_fam(name)
    if (!h$skew && h$dof == f$dof) return(name)
  }
}

# The skew family a symmetric family extends: the one that contains it,
# with its degrees of freedom and a skewness.
vk_skewed <- function(family) {
  f <- vk_fam(family)
  for (name in names(vk_family_table)) {
    h <- vk_fam(name)
    if (h$skew && h$dof == f$dof && family %in% h$contains) return(name)
  }
  NULL
}

# Free entries of the scale matrices of g components in p dimensions.
vk_scale_free <- function(structure, p, g) {
  s <- vk_str(structure)
  per <- if (s$scalar) 1 else if (s$diagonal) p else p * (p + 1) / 2
  if (s$pooled) per else g * per
}

# Number of free parameters of a model.
vk_df <- function(g, p, structure, family) {
  f <- vk_fam(family)
  base <- (g - 1) + g * p + vk_scale_free(structure, p, g)
  add <- (if (f$dof) g else 0) + (if (f$skew) g * p else 0)
  as.integer(base + add)
}

# Fewest members a component of a starting partition needs: a component with
# fewer than 2 is dropped by the M-step, and an unrestricted matrix needs p + 1.
vk_min_members <- function(p, structure) vk_str(structure)$members(p)

# Fewest observations g components need; a pooled full matrix also needs
# p degrees of freedom beyond the g locations.
vk_min_n <- function(g, p, structure) {
  s <- vk_str(structure)
  need <- g * vk_min_members(p, structure)
  if (s$pooled && !s$diagonal) max(need, g + p) else need
}

# The parameters of a family from a list holding pro, mu, sigma, dof, delta
# (the family's traits decide which it keeps; the others are NULL).
vk_family_par <- function(o, family) {
  f <- vk_fam(family)
  list(pro = o$pro, mu = o$mu, sigma = o$sigma, dof = if (f$dof) o$dof else NULL,
       delta = if (f$skew) o$delta else NULL)
}
