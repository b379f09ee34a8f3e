#' MODIS vegetation indices of ten sites, 2000 to 2018
#'
#' Real satellite time series for trying classifications on labelled data:
#' the MODIS Terra vegetation-index product MOD13A1 (16-day composites at
#' 500 m) at ten flux-tower sites, each with its land-cover class, from
#' February 2000 to June 2018 (422 composites a site). The values are as
#' MODIS stores them; made by `data-raw/make_modis_data.R`.
#'
#' The sites and their IGBP land-cover classes:
#'
#' | `id` | `class` | |
#' |---|---|---|
#' | AT-Neu | GRA | grassland (Austria) |
#' | AU-How | WSA | woody savanna (Australia) |
#' | CA-NS6 | OSH | open shrubland (Canada) |
#' | CH-Oe2 | CRO | cropland (Switzerland) |
#' | CN-Cha | MF | mixed forest (China) |
#' | CZ-wet | WET | permanent wetland (Czech Republic) |
#' | DE-Obe | ENF | evergreen needleleaf forest (Germany) |
#' | IT-Col | DBF | deciduous broadleaf forest (Italy) |
#' | US-KS2 | CSH | closed shrubland (Florida, USA) |
#' | ZA-Kru | SAV | savanna (South Africa) |
#'
#' @format A data frame of 4220 rows, one per site and composite, ordered
#'   by `id` and `date`:
#'   * `id`: the site's name (character).
#'   * `class`: its IGBP land-cover class (factor of the ten codes above).
#'   * `date`: the Date of the composite, the first day of its 16-day
#'     period (1 January, 17 January, ... in every year).
#'   * `observed`: the Date on which the pixel chosen for the composite was
#'     observed: 0 to 15 days after `date`, and up to 21 days for some
#'     composites that begin on 18 or 19 December, whose period runs into
#'     January.
#'   * `ndvi`, `evi`: the normalized difference and enhanced vegetation
#'     indices as stored integers; divide by 10^4 for the index (-0.2 to 1).
#'   * `qa`: the composite's MOD13 SummaryQA flag as an integer: 0 good,
#'     1 marginal (usable, but check the detailed quality), 2 snow or ice,
#'     3 cloudy. Observations flagged 2 or 3 are usually treated as missing.
#'
#'   The composite of 9 May 2018 is missing at every site: its `observed`,
#'   `ndvi`, `evi` and `qa` are NA.
#' @source The `MOD13A1` data set of the CRAN package phenofit (version
#'   0.3.11, Dongdong Kong and others, licence GPL-2;
#'   <https://github.com/eco-hydro/phenofit>), an extract of the MOD13A1
#'   version 6 product: Didan, K. (2015), MOD13A1 MODIS/Terra Vegetation
#'   Indices 16-Day L3 Global 500m SIN Grid V006, NASA EOSDIS Land
#'   Processes DAAC, \doi{10.5067/MODIS/MOD13A1.006}. Of its columns this
#'   table keeps the site, date, day of year of the observation, NDVI, EVI
#'   and SummaryQA, with the sites' IGBP classes.
#' @examples
#' str(modis_series)
#' table(modis_series$class[!duplicated(modis_series$id)])
#'
#' # One site, values as indices, snow and clouds left out
#' site <- subset(modis_series, id == "IT-Col")
#' site$ndvi[site$qa >= 2] <- NA
#' plot(site$date, site$ndvi / 1e4, type = "l", xlab = "", ylab = "NDVI")
#' @docType data
#' @keywords datasets
"modis_series"
