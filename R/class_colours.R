# The colour of each class, from its name: every picture and every map's
# colour table takes its classes' colours from here, so that a class has one
# colour throughout a workflow.
#
# A class's colour is a slot of a fixed palette chosen by a hash of its
# name, not by its place among the classes: the order of the names, as
# given or sorted, would shift every class after one that a map or a
# classification lacks, where a hash gives soybean one colour with or
# without maize beside it. The hash (FNV-1a of the name's UTF-8 bytes, in
# exact double arithmetic) and the palette are written out here, so the
# colours are the same on every machine and under every version of R.
#
# Two classes of one picture that hash to one slot cannot both have it: the
# one whose name sorts first (bytewise, whatever the locale) keeps it and
# the other takes the next free slot. Only such a second class can change
# colour with the company it keeps. Past twelve classes the palette goes on
# with lighter forms of its colours, and past twenty-four colours repeat.

# Okabe and Ito's colours without black and grey, then indigo, wine and
# olive of Paul Tol's muted scheme, a brown and a purple: twelve colours that
# tell apart as fills and as lines, none of them a grey (the colour of no
# match).
class_palette <- c("#0072B2", "#E69F00", "#009E73", "#CC79A7", "#56B4E9", "#D55E00", "#F0E442",
                   "#332288", "#882255", "#999933", "#8C564B", "#AA4499")

# The same colours halfway to white, for classes past the twelfth.
class_palette_light <- c("#80B8D8", "#F2CF80", "#80CEB9", "#E6BCD3", "#AADAF4", "#EAAE80", "#F8F2A0",
                         "#9990C4", "#C490AA", "#CCCC99", "#C6AAA5", "#D4A2CC")

# The 32-bit FNV-1a hash of each string's UTF-8 bytes. Doubles hold every
# product exactly: the multiplication by the FNV prime 2^24 + 403 is split
# into h * 403 (below 2^41) and the low byte of h shifted by 24 bits.
name_hash <- function(names) {
  vapply(enc2utf8(as.character(names)), function(name) {
    h <- 2166136261
    for (byte in as.integer(charToRaw(name))) {
      low <- h %% 256
      h <- h - low + bitwXor(as.integer(low), byte)
      h <- (h * 403 + (h %% 256) * 16777216) %% 4294967296
    }
    h
  }, numeric(1), USE.NAMES = FALSE)
}

# Slots of the palette (1 to 24) for distinct class names: each name's own
# slot among the first twelve, or where two names share one, the next free
# slot for the name that sorts later.
class_slots <- function(classes) {
  bright <- length(class_palette)
  home <- name_hash(classes) %% bright
  slot <- integer(length(classes))
  taken <- logical(2L * bright)
  for (i in order(classes, method = "radix")) {
    if (all(taken)) taken[] <- FALSE
    # The bright slots from the name's own on, then their light forms.
    own <- as.integer((home[i] + seq_len(bright) - 1) %% bright) + 1L
    candidate <- c(own, own + bright)
    slot[i] <- candidate[!taken[candidate]][1L]
    taken[slot[i]] <- TRUE
  }
  slot
}

# The colour of each class: a named character vector, one colour per class
# in the order of `classes`. `colors` names colours for some or all of the
# classes, every name a class, and those take precedence over the palette;
# the other classes keep the colours they have without it. The colour
# tables of maps take their colours from here.
class_colors <- function(colors, classes, fn) {
  colours_by_class(colors, classes, fn, "colors", in_order = FALSE)
}

# The plot methods' form: their argument is `colours`; it may also hold one
# colour per class in the order of `classes`, and names of classes that
# are not in `classes` are passed over, so that one set of colours serves
# every picture of a workflow.
class_colours <- function(colours, classes, fn) {
  colours_by_class(colours, classes, fn, "colours", in_order = TRUE)
}

colours_by_class <- function(colors, classes, fn, arg, in_order) {
  classes <- as.character(classes)
  palette <- c(class_palette, class_palette_light)
  own <- stats::setNames(palette[class_slots(classes)], classes)
  if (is.null(colors)) return(own)
  named <- !is.null(names(colors)) && !anyNA(names(colors)) && all(nzchar(names(colors)))
  must <- if (in_order) {
    sprintf("colours that R knows, named by class or one per class in the order %s",
            paste(classes, collapse = ", "))
  } else {
    sprintf("colours named by class (of %s)", paste(classes, collapse = ", "))
  }
  fail <- function(what) stop_arg(fn, arg, must, describe(what))
  if (!is.character(colors) && !(in_order && is.numeric(colors))) fail(colors)
  if (!named) {
    if (!in_order || length(colors) != length(classes)) fail(colors)
    known <- is_colour(colors)
    if (!all(known)) fail(colors[!known])
    return(stats::setNames(as.character(colors), classes))
  }
  if (anyDuplicated(names(colors))) fail(colors)
  if (!in_order && !all(names(colors) %in% classes)) fail(colors)
  colors <- colors[names(colors) %in% classes]
  known <- is_colour(colors)
  if (!all(known)) fail(unname(colors[!known]))
  own[names(colors)] <- as.character(colors)
  own
}
