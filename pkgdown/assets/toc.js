/* The "On this page" list of the site's pages, served with the site.
 *
 * pkgdown.js calls Toc.init({$nav, $scope}) and its stylesheet styles the
 * markup of bootstrap-toc 1.0.1 (a.nav-link in nav.nav, a heading's
 * subheadings in a nav.nav right after its link, shown while it is
 * active); the template loads that library from a CDN, which a site read
 * offline or behind a firewall cannot reach, so this file builds the same
 * list. Headings marked data-toc-skip are left out. */
(function($) {
  "use strict";

  function anchorOf(el) {
    if (el.id) return el.id;
    var base = $(el).text().trim().toLowerCase().replace(/[^a-z0-9]+/g, "-") ||
      el.tagName.toLowerCase();
    var anchor = base;
    for (var i = 1; document.getElementById(anchor); i++) anchor = base + "-" + i;
    el.id = anchor;
    return anchor;
  }

  function navList() {
    return $('<nav class="nav navbar-nav"></nav>');
  }

  function link(el) {
    return $('<a class="nav-link"></a>')
      .attr("href", "#" + anchorOf(el))
      .text($(el).data("toc-text") || $(el).text());
  }

  window.Toc = {
    init: function(opts) {
      var $headings = opts.$scope.filter(":not([data-toc-skip])");
      var level = function(el) { return parseInt(el.tagName.charAt(1), 10); };
      // The top level is the highest one with more than one heading, as
      // bootstrap-toc has it; the level below it is nested, deeper ones
      // are left out.
      var top = 1;
      while (top < 6 && $headings.filter(function() { return level(this) === top; }).length < 2) {
        top++;
      }
      var $top = navList().appendTo(opts.$nav);
      var $context = $top;
      $headings.each(function() {
        var l = level(this);
        if (l === top) {
          $context = $top;
        } else if (l === top + 1) {
          if ($context === $top) $context = navList().appendTo($top);
        } else {
          return;
        }
        $context.append(link(this));
      });
    }
  };
})(window.jQuery);
