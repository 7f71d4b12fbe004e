vkl_det <- function(s) .Call(vkl_det_c, s)
