# The result of classifying a stars cube: the raster's result (see
# sink_raster()) as a cube over x, y and the intervals' starts, with a
# `class` attribute (a factor), a `distance` attribute and, where asked
# for, a `reason` attribute.

sink_stars <- function(source, plan, output, fn) {
  sink <- sink_raster(source, plan, output, fn)
  finish <- sink$finish
  sink$finish <- function() stars_from_raster(finish(), plan)
  class(sink) <- c("zembrik_sink_stars", class(sink))
  sink
}

stars_from_raster <- function(out, plan) {
  kinds <- raster_kinds[vapply(raster_kinds, function(k) any(startsWith(names(out), paste0(k, "_"))),
                               logical(1))]
  parts <- lapply(kinds, function(kind) {
    r <- out[[which(startsWith(names(out), paste0(kind, "_")))]]
    codes <- terra::rast(r)
    terra::values(codes) <- terra::values(r)
    terra::time(codes) <- terra::time(r)
    cube <- stars::st_as_stars(codes)
    labels <- switch(kind, class = plan$classes, reason = reason_levels, NULL)
    if (!is.null(labels)) {
      v <- cube[[1L]]
      cube[[1L]] <- structure(factor(labels[v], levels = labels), dim = dim(v))
    }
    names(cube) <- kind
    cube
  })
  do.call(c, parts)
}
