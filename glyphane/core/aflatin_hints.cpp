// Automatic hinter, Latin glyph hinting: segments, stems and edges in both dimensions, blue
// zone edges, stem widths fitted per render mode, edge placement, then the point passes.
#include <cstdlib>
#include <cstring>

#include "core/aflatin.h"

namespace {

// Fits a glyph outline to the pixel grid one dimension at a time. af_latin_hints_init first copies
// scales and flags from already scaled metrics; af_latin_hints_apply then turns points into
// segments, pairs segments into stems, groups them into edges and moves the edges, after which the
// points follow. The passes share hints->axis[dim], where an edge has fpos in font units, opos
// scaled but unfitted, and pos fitted, in 64ths of a pixel. AF_EDGE_DONE marks an edge whose pos
// is settled, so later passes skip it, and blue zones are placed before stems, stems before
// serifs.
constexpr GH_Pos rnd(GH_Pos v) {
    return gh_pix_round(v);
}

// The cast relies on root being the first member of AF_LatinMetricsRec, so hints->metrics must
// point to a record with that layout whenever the stem width, link or edge functions run.
AF_LatinMetrics latin(AF_GlyphHints hints) {
    return reinterpret_cast<AF_LatinMetrics>(hints->metrics);
}

// Blue edges: every horizontal edge near an active blue zone's reference (or, for a round edge
// on the outer side, its overshoot) snaps to the closest.
void compute_blue_edges(AF_GlyphHints hints, AF_LatinMetrics metrics) {
    AF_AxisHints axis = &hints->axis[AF_DIMENSION_VERT];
    const AF_LatinAxisRec& latin_axis = metrics->axis[AF_DIMENSION_VERT];
    const GH_Fixed scale = latin_axis.scale;
    // The capture distance is a fortieth of the EM, capped at half a pixel. With 1000 units per EM
    // that is 25 units: 16/64 of a pixel at 10 pixels per EM, and 32/64, the cap, from 20 pixels
    // upward.
    GH_Pos best_limit = GH_MulFix(static_cast<GH_Pos>(metrics->units_per_em / 40), scale);
    if (best_limit > 64 / 2) best_limit = 64 / 2;
    for (int32_t e = 0; e < axis->num_edges; ++e) {
        AF_Edge edge = axis->edges + e;
        AF_Width best_blue = nullptr;
        GH_Pos best_dist = best_limit;
        for (uint32_t bb = 0; bb < latin_axis.blue_count; ++bb) {
            AF_LatinBlue blue = const_cast<AF_LatinBlue>(latin_axis.blues + bb);
            if (!(blue->flags & AF_LATIN_BLUE_ACTIVE)) continue;
            const bool is_top = (blue->flags & AF_LATIN_BLUE_TOP) != 0;
            const bool is_major_dir = edge->dir == axis->major_dir;
            // A top zone accepts edges running against the major direction and a bottom zone those
            // running along it. This keeps the inner side of a horizontal stem from being caught
            // by a zone meant for its outer side.
            if (is_top == is_major_dir) continue;
            GH_Pos dist = GH_MulFix(std::labs(edge->fpos - blue->ref.org), scale);
            // The strict comparison leaves an edge exactly at the limit unsnapped, and on equal
            // distances the zone tested first wins.
            if (dist < best_dist) {
                best_dist = dist;
                best_blue = &blue->ref;
            }
            if ((edge->flags & AF_EDGE_ROUND) && dist != 0) {
                const bool is_under_ref = edge->fpos < blue->ref.org;
                // True when the edge lies beyond the reference on the outer side: above it for a
                // top zone, below it for a bottom one. The overshoot must then be strictly closer
                // than the best so far to replace it.
                if (is_top != is_under_ref) {
                    dist = GH_MulFix(std::labs(edge->fpos - blue->shoot.org), scale);
                    if (dist < best_dist) {
                        best_dist = dist;
                        best_blue = &blue->shoot;
                    }
                }
            }
        }
        // Written for each edge, null included, so no earlier value survives. The pointer refers
        // into the metrics record itself, which must stay alive until the edges have been placed.
        edge->blue_edge = best_blue;
    }
}

void align_serif_edge(AF_Edge base, AF_Edge serif) {
    // The serif moves by the same amount as its base: a base fitted from 100 to 96 takes a serif
    // at 130 to 126, leaving their distance unrounded.
    serif->pos = base->pos + (serif->opos - base->opos);
}

// Centre of a narrow stem of width cur around the unfitted centre: on a pixel boundary or a
// pixel centre offset by the given amounts, whichever is closer.
GH_Pos centred_stem(GH_Pos centre, GH_Pos cur) {
    // For cur 64 and centre 100, c1 is 128 and the candidates are 96 and 160; 96 is nearer, so the
    // stem covers 64 to 128, exactly one pixel. Above 64 the offsets 38 and 26 keep the candidates
    // a pixel apart but shift them off the pixel centre. A tie takes the upper candidate.
    const GH_Pos c1 = rnd(centre);
    const GH_Pos u_off = cur <= 64 ? 32 : 38;
    const GH_Pos d_off = cur <= 64 ? 32 : 26;
    const GH_Pos e1 = std::labs(centre - (c1 - u_off));
    const GH_Pos e2 = std::labs(centre - (c1 + d_off));
    return e1 < e2 ? c1 - u_off : c1 + d_off;
}

// Places the edges of one dimension in order of importance. It needs links, serifs, flags and opos
// from af_latin_hints_compute_edges and, vertically, the blue_edge pointers, so it must run after
// both.
void hint_edges(AF_GlyphHints hints, AF_Dimension dim) {
    AF_AxisHints axis = &hints->axis[dim];
    AF_Edge edges = axis->edges;
    AF_Edge const edge_limit = edges + axis->num_edges;
    AF_Edge anchor = nullptr;
    int has_serifs = 0;

    // Edges on blue zones first, with their stem partners.
    if (dim == AF_DIMENSION_VERT)
        anchor = af_hint_blue_edges(hints, dim, af_latin_compute_stem_width);

    // Stems.
    for (AF_Edge edge = edges; edge < edge_limit; ++edge) {
        if (edge->flags & AF_EDGE_DONE) continue;
        AF_Edge edge2 = edge->link;
        if (!edge2) {
            // An edge without a partner cannot be placed as a stem. The count keeps the serif pass
            // below from being skipped.
            ++has_serifs;
            continue;
        }
        if (edge2->blue_edge) {
            af_latin_align_linked_edge(hints, dim, edge2, edge);
            edge->flags |= AF_EDGE_DONE;
            continue;
        }
        const GH_Pos org_len = edge2->opos - edge->opos;
        const GH_Pos cur_len =
            af_latin_compute_stem_width(hints, dim, org_len, edge->flags, edge2->flags);
        // With no blue edge placed, the first stem becomes the reference for the rest. Under a
        // pixel and a half it is centred as a whole, since rounding one side could shift it
        // visibly; a wider stem gets its first edge rounded.
        if (!anchor) {
            if (cur_len < 96) {
                const GH_Pos c1 = centred_stem(edge->opos + (org_len >> 1), cur_len);
                edge->pos = c1 - cur_len / 2;
                edge2->pos = edge->pos + cur_len;
            } else {
                edge->pos = rnd(edge->opos);
            }
            anchor = edge;
            edge->flags |= AF_EDGE_DONE;
            // The partner gets its position here but not AF_EDGE_DONE. When the loop reaches it
            // and it links back to this edge, the branch for a finished partner places it again
            // from this side.
            af_latin_align_linked_edge(hints, dim, edge, edge2);
            continue;
        }
        // Carries the anchor's shift over to this stem, so spacing between stems follows the
        // outline. If the anchor went from 70 to 64, an edge at 300 is fitted from 294.
        const GH_Pos org_pos = anchor->pos + (edge->opos - anchor->opos);
        const GH_Pos org_center = org_pos + (org_len >> 1);
        // The partner may already be settled, for instance as part of another stem, so this edge
        // alone moves. cur_len has the sign of org_len, which puts the edge on its proper side
        // even when the partner comes first.
        if (edge2->flags & AF_EDGE_DONE) {
            edge->pos = edge2->pos - cur_len;
        } else if (cur_len < 96) {
            const GH_Pos c1 = centred_stem(org_center, cur_len);
            edge->pos = c1 - cur_len / 2;
            edge2->pos = c1 + cur_len / 2;
        } else {
            // Tries rounding either side of the stem and keeps the result whose centre moved less.
            // With org_pos 40, org_len 110 and cur_len 118 the old centre is 95: c1 is 64 with
            // centre 123, c2 is 128 - 118 = 10 with centre 69, so c2 wins by 26 to 28.
            const GH_Pos c1 = rnd(org_pos);
            const GH_Pos c2 = rnd(org_pos + org_len) - cur_len;
            const GH_Pos d1 = std::labs(c1 + (cur_len >> 1) - org_center);
            const GH_Pos d2 = std::labs(c2 + (cur_len >> 1) - org_center);
            edge->pos = d1 < d2 ? c1 : c2;
            edge2->pos = edge->pos + cur_len;
        }
        edge->flags |= AF_EDGE_DONE;
        edge2->flags |= AF_EDGE_DONE;
        // Edges are sorted by position, and fitting must not make one cross its predecessor, or
        // the points between them would fold over. A colliding edge collapses onto the previous
        // one.
        if (edge > edges && edge->pos < edge[-1].pos) edge->pos = edge[-1].pos;
    }

    // A lowercase m: space its three stems evenly when the outline nearly does.
    if (dim == AF_DIMENSION_HORZ) af_align_m_stems(axis, false);

    // Serifs and the edges left: with their serif base, or interpolated between done edges.
    if (!has_serifs && anchor) return;
    for (AF_Edge edge = edges; edge < edge_limit; ++edge) {
        if (edge->flags & AF_EDGE_DONE) continue;
        // The value 1000 stands for having no serif base and fails the test below. A base closer
        // than 80, a pixel and a quarter, pulls the edge along; one farther away is ignored in
        // favour of interpolation.
        GH_Pos delta = 1000;
        if (edge->serif) delta = std::labs(edge->serif->opos - edge->opos);
        if (delta < 64 + 16) {
            align_serif_edge(edge->serif, edge);
        } else if (!anchor) {
            // Reached when neither a blue zone nor a stem gave an anchor. The first such edge is
            // rounded to the grid and the following ones are measured from it.
            edge->pos = rnd(edge->opos);
            anchor = edge;
        } else {
            AF_Edge before = edge - 1;
            while (before >= edges && !(before->flags & AF_EDGE_DONE)) --before;
            AF_Edge after = edge + 1;
            while (after < edge_limit && !(after->flags & AF_EDGE_DONE)) ++after;
            if (before >= edges && after < edge_limit) {
                // Equal unfitted positions would divide by zero below. Otherwise the edge keeps
                // its relative place: between edges fitted from 100 to 96 and from 200 to 224, one
                // at 150 goes to 96 + 50 * 128 / 100 = 160.
                if (after->opos == before->opos)
                    edge->pos = before->pos;
                else
                    edge->pos =
                        before->pos + GH_MulDiv(edge->opos - before->opos, after->pos - before->pos,
                                                after->opos - before->opos);
            } else {
                // With a finished edge on one side at most, the offset from the anchor is rounded
                // to half pixels: 47 becomes 32 and 48 becomes 64.
                edge->pos = anchor->pos + ((edge->opos - anchor->opos + 16) & -32);
            }
        }
        edge->flags |= AF_EDGE_DONE;
        // Clamps against the previous edge first and then against the next one if that is
        // finished, so the next edge has the last word when both apply.
        if (edge > edges && edge->pos < edge[-1].pos) edge->pos = edge[-1].pos;
        if (edge + 1 < edge_limit && (edge[1].flags & AF_EDGE_DONE) && edge->pos > edge[1].pos)
            edge->pos = edge[1].pos;
    }
}

}  // namespace

// Nearest measured width within 98 units (a pixel and a half) when it is close enough to the
// grid-rounded value; else the width itself.
GH_Pos af_snap_width(const AF_WidthRec* widths, uint32_t count, GH_Pos width) noexcept {
    // A measured width must be strictly closer than 98 to be considered, and the first of equally
    // close ones is kept. Without a candidate, reference stays equal to width and the function
    // returns its input.
    GH_Pos best = 64 + 32 + 2;
    GH_Pos reference = width;
    for (uint32_t n = 0; n < count; ++n) {
        const GH_Pos dist = std::labs(width - widths[n].cur);
        if (dist < best) {
            best = dist;
            reference = widths[n].cur;
        }
    }
    // Nearness alone is not enough; the width must also lie within 48 of the rounded reference.
    // With a measured width of 70, rounded to 64, a stem of 90 becomes 70, but one of 115 is past
    // 112 and stays.
    const GH_Pos scaled = rnd(reference);
    if (width >= reference) {
        if (width < scaled + 48) width = reference;
    } else if (width > scaled - 48) {
        width = reference;
    }
    return width;
}

AF_Edge af_hint_blue_edges(AF_GlyphHints hints, AF_Dimension dim,
                           AF_StemWidthFn stem_width) noexcept {
    AF_AxisHints axis = &hints->axis[dim];
    AF_Edge const edges = axis->edges;
    AF_Edge const edge_limit = edges + axis->num_edges;
    AF_Edge anchor = nullptr;
    for (AF_Edge edge = edges; edge < edge_limit; ++edge) {
        if (edge->flags & AF_EDGE_DONE) continue;
        AF_Width blue = edge->blue_edge;
        AF_Edge edge1 = nullptr;
        AF_Edge edge2 = edge->link;
        // The edge's own zone takes precedence over its partner's. In the second case the roles
        // are swapped, so edge1 is the one on the zone and edge2 the one placed by width.
        if (blue) {
            edge1 = edge;
        } else if (edge2 && edge2->blue_edge) {
            blue = edge2->blue_edge;
            edge1 = edge2;
            edge2 = edge;
        }
        if (!edge1) continue;
        edge1->pos = blue->fit;
        edge1->flags |= AF_EDGE_DONE;
        // A partner with its own zone is left alone here, since the loop settles it on that zone;
        // stem width then gives way to the alignment of both sides.
        if (edge2 && !edge2->blue_edge) {
            edge2->pos = edge1->pos + stem_width(hints, dim, edge2->opos - edge1->opos,
                                                 edge1->flags, edge2->flags);
            edge2->flags |= AF_EDGE_DONE;
        }
        // Either role will do for the anchor: if this edge carried no zone itself, the branch
        // above has just placed it as the partner.
        if (!anchor) anchor = edge;
    }
    return anchor;
}

// Binary search, valid only while the edges are sorted by fpos. Positions equal to low are passed
// over: for 10, 20, 20, 35 and low 20 the result is 3. With no edge above low, or no edges, it is
// num_edges, so callers must check the bound.
int32_t af_edges_first_above(const AF_AxisHintsRec& axis, int64_t low) noexcept {
    int32_t lo = 0, hi = axis.num_edges;
    while (lo < hi) {
        const int32_t mid = (lo + hi) >> 1;
        if (axis.edges[mid].fpos <= low)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Monochrome sets all four flags, while light mode sets none, which makes
// af_latin_compute_stem_width return widths unchanged. LCD snaps horizontally and LCD_V
// vertically; their other dimension gets the smooth treatment.
uint32_t af_hints_mode_flags(uint32_t mode) noexcept {
    uint32_t other = 0;
    if (mode == GH_RENDER_MODE_MONO || mode == GH_RENDER_MODE_LCD)
        other |= AF_LATIN_HINTS_HORZ_SNAP;
    if (mode == GH_RENDER_MODE_MONO || mode == GH_RENDER_MODE_LCD_V)
        other |= AF_LATIN_HINTS_VERT_SNAP;
    if (mode != GH_RENDER_MODE_LIGHT) {
        other |= AF_LATIN_HINTS_STEM_ADJUST;
        if (mode == GH_RENDER_MODE_MONO) other |= AF_LATIN_HINTS_MONO;
    }
    return other;
}

void af_align_m_stems(AF_AxisHints axis, bool linked_pairs) noexcept {
    AF_Edge const edges = axis->edges;
    const int32_t num_edges = axis->num_edges;
    if (num_edges != 6 && num_edges != 12) return;
    // Six edges are taken as three plain stems, with left sides at 0, 2 and 4. Twelve are taken as
    // groups of four, a stem between two serif edges, with left sides at 1, 5 and 9.
    AF_Edge edge1 = edges + (num_edges == 6 ? 0 : 1);
    AF_Edge edge2 = edges + (num_edges == 6 ? 2 : 5);
    AF_Edge edge3 = edges + (num_edges == 6 ? 4 : 9);
    if (linked_pairs &&
        (edge1->link != edge1 + 1 || edge2->link != edge2 + 1 || edge3->link != edge3 + 1))
        return;
    // Evenness is judged on unfitted positions and must hold to within an eighth of a pixel, so an
    // unevenly spaced glyph keeps its shape.
    const GH_Pos dist1 = edge2->opos - edge1->opos;
    const GH_Pos dist2 = edge3->opos - edge2->opos;
    if (std::labs(dist1 - dist2) >= 8) return;
    // The third stem should lie as far from the second as the second from the first. Fitted
    // positions 0, 128 and 270 give a target of 256 and a delta of 14, subtracted from both sides
    // so the stem width is kept.
    const GH_Pos delta = edge3->pos - (2 * edge2->pos - edge1->pos);
    edge3->pos -= delta;
    if (edge3->link) edge3->link->pos -= delta;
    if (num_edges == 12) {
        // Edges 8 and 11 are the outer edges of the third group and travel with its stem. They are
        // not marked done, so the serif pass may still place them.
        edges[8].pos -= delta;
        edges[11].pos -= delta;
    }
    edge3->flags |= AF_EDGE_DONE;
    if (edge3->link) edge3->link->flags |= AF_EDGE_DONE;
}

void af_edges_compute_properties(AF_AxisHints axis) noexcept {
    AF_Edge const edges = axis->edges;
    AF_Edge const edge_limit = edges + axis->num_edges;
    for (AF_Edge edge = edges; edge < edge_limit; ++edge) {
        // Every segment needs its edge before the next loop, which follows links into other edges.
        // Each list is a ring starting at edge->first, so an edge must hold at least one segment.
        AF_Segment seg = edge->first;
        do {
            seg->edge = edge;
            seg = seg->edge_next;
        } while (seg != edge->first);
    }
    for (AF_Edge edge = edges; edge < edge_limit; ++edge) {
        int is_round = 0, is_straight = 0;
        AF_Segment seg = edge->first;
        do {
            if (seg->flags & AF_EDGE_ROUND)
                ++is_round;
            else
                ++is_straight;
            // A segment too short to join an edge keeps a null edge pointer and is ignored as a
            // partner. A serif base on this same edge is ignored too, as an edge cannot be its own
            // base.
            const bool is_serif = seg->serif && seg->serif->edge && seg->serif->edge != edge;
            if ((seg->link && seg->link->edge) || is_serif) {
                AF_Segment seg2 = is_serif ? seg->serif : seg->link;
                AF_Edge edge2 = is_serif ? edge->serif : edge->link;
                if (edge2) {
                    // Segments of one edge may point to different partner edges. The shorter
                    // distance in font units wins, and on a tie the partner found earlier stays.
                    const GH_Pos edge_delta = std::labs(edge->fpos - edge2->fpos);
                    const GH_Pos seg_delta = std::labs(seg->pos - seg2->pos);
                    if (seg_delta < edge_delta) edge2 = seg2->edge;
                } else {
                    edge2 = seg2->edge;
                }
                if (is_serif) {
                    edge->serif = edge2;
                    edge2->flags |= AF_EDGE_SERIF;
                } else {
                    edge->link = edge2;
                }
            }
            seg = seg->edge_next;
        } while (seg != edge->first);
        edge->flags = AF_EDGE_NORMAL;
        // Ties count as round: one round and one straight segment make a round edge, which opens
        // it to overshoot positions and to the round rule for stem widths.
        if (is_round > 0 && is_round >= is_straight) edge->flags |= AF_EDGE_ROUND;
        // A stem partner outranks a serif base, so an edge that has both is placed through its
        // stem.
        if (edge->serif && edge->link) edge->serif = nullptr;
    }
}

GH_Error af_latin_hints_init(AF_GlyphHints hints, AF_ScriptMetrics m) noexcept {
    auto metrics = reinterpret_cast<AF_LatinMetrics>(m);
    // The metrics pointer is kept while the scales and deltas are copied. After the metrics are
    // rescaled, this must run again or the hints mix old scales with new widths and zones.
    hints->metrics = m;
    hints->x_scale = metrics->axis[AF_DIMENSION_HORZ].scale;
    hints->x_delta = metrics->axis[AF_DIMENSION_HORZ].delta;
    hints->y_scale = metrics->axis[AF_DIMENSION_VERT].scale;
    hints->y_delta = metrics->axis[AF_DIMENSION_VERT].delta;
    const uint32_t mode = m->scaler.render_mode;
    const uint32_t other = af_hints_mode_flags(mode);
    uint32_t scaler_flags = m->scaler.flags;
    // Light mode hints only vertically; italic stems are slanted and not fitted horizontally.
    const GH_Face face = m->scaler.face;
    if (mode == GH_RENDER_MODE_LIGHT || (face && (face->style_flags & GH_STYLE_FLAG_ITALIC)))
        scaler_flags |= AF_SCALER_FLAG_NO_HORIZONTAL;
    hints->scaler_flags = scaler_flags;
    hints->other_flags = other;
    return 0;
}

GH_Error af_latin_hints_compute_segments(AF_GlyphHints hints, AF_Dimension dim) noexcept {
    AF_AxisHints axis = &hints->axis[dim];
    GH_Memory memory = hints->memory;
    axis->num_segments = 0;
    AF_Point const points = hints->points;
    AF_Point const point_limit = points + hints->num_points;
    // u is the coordinate being fitted and v runs along the segment. For the horizontal dimension
    // u is x, so segments there are vertical runs.
    for (AF_Point p = points; p < point_limit; ++p) {
        if (dim == AF_DIMENSION_HORZ) {
            p->u = p->fx;
            p->v = p->fy;
        } else {
            p->u = p->fy;
            p->v = p->fx;
        }
    }
    const int major = std::abs(axis->major_dir);

    for (int32_t c = 0; c < hints->num_contours; ++c) {
        AF_Point const first_point = hints->contours[c];
        if (first_point->next == first_point) continue;
        // A run crossing the contour's start begins where that run does.
        AF_Point start = first_point;
        const AF_Point last_point = first_point->prev;
        if (std::abs(first_point->out_dir) == major &&
            last_point->out_dir == first_point->out_dir) {
            // The test against first_point ends the walk back when a whole contour shares one
            // direction, which would otherwise loop forever.
            while (start->prev != first_point && start->prev->out_dir == first_point->out_dir)
                start = start->prev;
        }
        AF_Segment segment = nullptr;
        GH_Pos min_u = 0, max_u = 0;
        AF_Point point = start;
        bool passed = false;
        for (;;) {
            // The start point is visited twice. passed tells the first visit from the return,
            // which closes an open segment and ends the loop before a second one can be opened
            // there.
            const bool back = passed && point == start;
            if (segment) {
                const GH_Pos u = point->u;
                if (u < min_u) min_u = u;
                if (u > max_u) max_u = u;
                // The point where the direction changes still belongs to the run as its last
                // point, so it is included in the extremes first. The same point may then open a
                // new segment below.
                if (point->out_dir != segment->dir || back) {
                    segment->last = point;
                    segment->pos = static_cast<int16_t>((min_u + max_u) >> 1);
                    // Only the two end points decide roundness; a control point inside the run
                    // does not count.
                    if ((segment->first->flags | point->flags) & AF_FLAG_CONTROL)
                        segment->flags |= AF_EDGE_ROUND;
                    const GH_Pos v1 = segment->first->v, v2 = point->v;
                    segment->min_coord = static_cast<int16_t>(v1 < v2 ? v1 : v2);
                    segment->max_coord = static_cast<int16_t>(v1 < v2 ? v2 : v1);
                    segment->height = static_cast<int16_t>(segment->max_coord - segment->min_coord);
                    segment = nullptr;
                }
            }
            if (back) break;
            if (!segment && std::abs(point->out_dir) == major) {
                GH_Error error = af_axis_hints_new_segment(axis, memory, &segment);
                if (error) return error;
                // Clearing leaves link, serif and edge null, which the later passes test. The
                // starting score of 32000 then acts as a ceiling: a stem candidate must score
                // below it to be linked.
                std::memset(segment, 0, sizeof(*segment));
                segment->dir = point->out_dir;
                segment->first = segment->last = point;
                segment->score = 32000;
                min_u = max_u = point->u;
            }
            point = point->next;
            passed = true;
        }
    }

    // Extend each segment's height by half of how far its neighbours carry the run on.
    for (int32_t s = 0; s < axis->num_segments; ++s) {
        AF_Segment seg = axis->segments + s;
        const AF_Point first = seg->first, last = seg->last;
        const GH_Pos first_v = first->v, last_v = last->v;
        GH_Pos height = seg->height;
        // The sign of last_v - first_v gives the direction of travel, so a neighbour counts only
        // if it continues outward. A run from 0 to 500 with neighbours at -40 and 520 gets 500 +
        // 20 + 10 = 530, which helps stems with rounded corners pass the length test.
        if (first_v < last_v) {
            const GH_Pos pv = first->prev->v, nv = last->next->v;
            if (pv < first_v) height += (first_v - pv) >> 1;
            if (nv > last_v) height += (nv - last_v) >> 1;
        } else {
            const GH_Pos pv = first->prev->v, nv = last->next->v;
            if (pv > first_v) height += (pv - first_v) >> 1;
            if (nv < last_v) height += (last_v - nv) >> 1;
        }
        seg->height = static_cast<int16_t>(height);
    }
    return 0;
}

void af_latin_hints_link_segments(AF_GlyphHints hints, AF_Dimension dim) noexcept {
    AF_AxisHints axis = &hints->axis[dim];
    const AF_LatinMetrics metrics = latin(hints);
    GH_Pos len_threshold = AF_LATIN_CONSTANT(metrics, 8);
    // Below 256 units per EM the constant truncates to 0. Raising it to 1 keeps touching segments
    // from pairing and the score's division from having a zero divisor.
    if (len_threshold == 0) len_threshold = 1;
    const GH_Pos len_score = AF_LATIN_CONSTANT(metrics, 6000);
    AF_Segment const segments = axis->segments;
    AF_Segment const limit = segments + axis->num_segments;
    const int8_t major_dir = axis->major_dir;

    // Every pair of opposite segments overlapping enough forms a stem candidate, scored by its
    // width plus a penalty for a short overlap; each segment keeps its best partner (the first
    // one in array order among equals). The pairs are quadratic in number: the segments of the
    // minor direction are taken in tiles of compact records, each matched against every major
    // segment in order, which visits each segment's partners in the same order as a plain
    // double loop does and so links the same.
    struct Candidate {
        GH_Pos pos, min, max, score;
        AF_Segment seg;
    };
    constexpr int kTile = 256;
    Candidate tile[kTile];
    for (AF_Segment next = segments; next < limit;) {
        int n = 0;
        for (; next < limit && n < kTile; ++next) {
            if (next->dir == -major_dir)
                tile[n++] = {next->pos, next->min_coord, next->max_coord, next->score, next};
        }
        for (AF_Segment seg1 = segments; n && seg1 < limit; ++seg1) {
            if (seg1->dir != major_dir || seg1->first == seg1->last) continue;
            const GH_Pos pos1 = seg1->pos, min1 = seg1->min_coord, max1 = seg1->max_coord;
            // Starts from the best of earlier tiles, so splitting the minor segments into tiles
            // does not change which partner wins.
            GH_Pos best = seg1->score;
            AF_Segment link = seg1->link;
            for (int i = 0; i < n; ++i) {
                Candidate& c = tile[i];
                const GH_Pos dist = c.pos - pos1;
                // A score is at least the distance: skip pairs that cannot improve either.
                if (dist <= 0 || (dist >= best && dist >= c.score)) continue;
                // The overlap along the segments; it is negative when they lie apart, which the
                // threshold also rejects.
                const GH_Pos len = (max1 < c.max ? max1 : c.max) - (min1 > c.min ? min1 : c.min);
                if (len < len_threshold) continue;
                // With 1000 units per EM len_score is 2929. A pair 80 apart scores 85 with an
                // overlap of 500 but 226 with one of 20, so a slightly wider stem with a long
                // overlap can win.
                const GH_Pos score = dist + len_score / len;
                if (score < best) {
                    best = score;
                    link = c.seg;
                }
                if (score < c.score) {
                    c.score = score;
                    c.seg->link = seg1;
                }
            }
            seg1->score = best;
            seg1->link = link;
        }
        for (int i = 0; i < n; ++i) tile[i].seg->score = tile[i].score;
    }
    // A partner that prefers another segment makes this one a serif of that stem.
    for (AF_Segment seg1 = segments; seg1 < limit; ++seg1) {
        AF_Segment seg2 = seg1->link;
        // Links must be mutual to form a stem. If A chose B but B chose C, A loses its link and
        // gets C as serif base, the segment on its own side of that stem.
        if (seg2 && seg2->link != seg1) {
            seg1->link = nullptr;
            seg1->serif = seg2->link;
        }
    }
}

GH_Error af_latin_hints_compute_edges(AF_GlyphHints hints, AF_Dimension dim) noexcept {
    AF_AxisHints axis = &hints->axis[dim];
    GH_Memory memory = hints->memory;
    const AF_LatinAxisRec& laxis = latin(hints)->axis[dim];
    const GH_Fixed scale = dim == AF_DIMENSION_HORZ ? hints->x_scale : hints->y_scale;
    axis->num_edges = 0;

    // Segments shorter than a pixel across the stem direction make no vertical edge.
    const GH_Pos min_length = dim == AF_DIMENSION_HORZ ? GH_DivFix(64, hints->y_scale) : 0;
    // Segments merge within a fifth of the standard width, but at most a quarter pixel. The cap
    // applies in pixels and is converted back because positions are compared in font units; at
    // 1.28 per unit, 16 is about 12 units.
    GH_Pos threshold = GH_MulFix(laxis.edge_distance_threshold, scale);
    if (threshold > 64 / 4) threshold = 64 / 4;
    threshold = GH_DivFix(threshold, scale);

    AF_Segment const segments = axis->segments;
    AF_Segment const seg_limit = segments + axis->num_segments;
    for (AF_Segment seg = segments; seg < seg_limit; ++seg) {
        // Height runs along y for the horizontal dimension, so min_length is one pixel converted
        // by y_scale, 50 units at 1.28 per unit. A serif segment needs one and a half times that.
        // Vertically the minimum is 0 and neither test rejects anything.
        if (seg->height < min_length) continue;
        if (seg->serif && 2 * seg->height < 3 * min_length) continue;
        // The first edge of its direction closer than the threshold: the edges are sorted by
        // position, so the search starts at the first one above pos - threshold.
        AF_Edge found = nullptr;
        const int64_t low = int64_t{seg->pos} - threshold, high = int64_t{seg->pos} + threshold;
        for (int32_t e = af_edges_first_above(*axis, low);
             e < axis->num_edges && axis->edges[e].fpos < high; ++e) {
            // Opposite directions are never merged, however close, since they are the two sides of
            // a stem.
            if (axis->edges[e].dir == seg->dir) {
                found = axis->edges + e;
                break;
            }
        }
        if (!found) {
            // The array stays sorted, so an insertion can shift edges already there. That is why
            // segments get their edge pointers after this loop and not here.
            GH_Error error = af_axis_hints_new_edge(
                axis, seg->pos, static_cast<AF_Direction>(seg->dir), memory, &found);
            if (error) return error;
            found->first = found->last = seg;
            found->fpos = seg->pos;
            found->opos = found->pos = GH_MulFix(seg->pos, scale);
            seg->edge_next = seg;
        } else {
            // Appends to the ring: the new segment points back to the first, the old last one to
            // it. fpos stays that of the segment that created the edge, so the order of segments
            // influences edge positions.
            seg->edge_next = found->first;
            found->last->edge_next = seg;
            found->last = seg;
        }
    }

    af_edges_compute_properties(axis);
    return 0;
}

GH_Pos af_latin_compute_stem_width(AF_GlyphHints hints, AF_Dimension dim, GH_Pos width,
                                   uint32_t base_flags, uint32_t stem_flags) noexcept {
    const AF_LatinAxisRec& axis = latin(hints)->axis[dim];
    if (!(hints->other_flags & AF_LATIN_HINTS_STEM_ADJUST) || axis.extra_light) return width;
    const bool vertical = dim == AF_DIMENSION_VERT;
    // Callers pass signed distances, negative when the partner lies below or to the left. The
    // fitting works on the magnitude and the sign is restored at the end.
    const bool negative = width < 0;
    GH_Pos dist = negative ? -width : width;
    const bool snap = (hints->other_flags &
                       (vertical ? AF_LATIN_HINTS_VERT_SNAP : AF_LATIN_HINTS_HORZ_SNAP)) != 0;
    if (!snap) {
        // Smooth: keep the outline's shape, but no stem thinner than about a pixel, and widths
        // near the standard one become it.
        if ((stem_flags & AF_EDGE_SERIF) && vertical && dist < 3 * 64) return width;
        // A round base lifts widths under 80 to a full pixel, as thin curves fade most when
        // smoothed; a straight one is raised to 56 at least.
        if (base_flags & AF_EDGE_ROUND) {
            if (dist < 80) dist = 64;
        } else if (dist < 56) {
            dist = 56;
        }
        if (axis.width_count > 0) {
            const GH_Pos standard = axis.widths[0].cur;
            if (std::labs(dist - standard) < 40) {
                dist = standard < 48 ? 48 : standard;
            } else if (dist < 3 * 64) {
                // Below three pixels the fraction is pushed towards values that render crisply: 70
                // stays 70, 84 becomes 74 and 100 becomes 118. Without measured widths this step
                // is skipped.
                const GH_Pos frac = dist & 63;
                dist &= -64;
                if (frac < 10)
                    dist += frac;
                else if (frac < 32)
                    dist += 10;
                else if (frac < 54)
                    dist += 54;
                else
                    dist += frac;
            } else {
                dist = rnd(dist);
            }
        }
    } else {
        const GH_Pos org_dist = dist;
        dist = af_snap_width(axis.widths, axis.width_count, dist);
        if (vertical) {
            // Horizontal stems get whole pixels, at least one, with a bias towards thin: 111 gives
            // 64 and 112 gives 128.
            dist = dist >= 64 ? (dist + 16) & -64 : 64;
        } else if (hints->other_flags & AF_LATIN_HINTS_MONO) {
            dist = dist < 64 ? 64 : rnd(dist);
        } else if (dist < 48) {
            // Thin stems are averaged with a full pixel, so 30 becomes 47: stronger, yet still
            // lighter than a regular stem.
            dist = (dist + 64) >> 1;
        } else if (dist < 128) {
            dist = (dist + 22) & -64;
            // Whole pixels are accepted only if they stay within 16 of the unsnapped width. 70
            // becomes 64, but 100 would also become 64, a loss of 36, so the original width is
            // used.
            if (std::labs(dist - org_dist) >= 16) {
                dist = org_dist;
                if (dist < 48) dist = (dist + 64) >> 1;
            }
        } else {
            dist = rnd(dist);
        }
    }
    return negative ? -dist : dist;
}

void af_latin_align_linked_edge(AF_GlyphHints hints, AF_Dimension dim, AF_Edge base,
                                AF_Edge stem) noexcept {
    // Measured between unfitted positions and applied to the fitted base, so base->pos must be
    // final. The stem is not marked done; that is left to the caller.
    const GH_Pos dist = stem->opos - base->opos;
    stem->pos = base->pos + af_latin_compute_stem_width(hints, dim, dist, base->flags, stem->flags);
}

GH_Error af_latin_hints_apply(AF_GlyphHints hints, GH_Outline* outline,
                              AF_ScriptMetrics m) noexcept {
    auto metrics = reinterpret_cast<AF_LatinMetrics>(m);
    GH_Error error = af_glyph_hints_reload(hints, outline);
    if (error) return error;
    const bool hinted[AF_DIMENSION_MAX] = {!(hints->scaler_flags & AF_SCALER_FLAG_NO_HORIZONTAL),
                                           !(hints->scaler_flags & AF_SCALER_FLAG_NO_VERTICAL)};
    // Analysis of both dimensions finishes before any edge moves. An error here returns before the
    // save, so no partly fitted result is written to the outline.
    for (int d = 0; d < AF_DIMENSION_MAX; ++d) {
        if (!hinted[d]) continue;
        const auto dim = static_cast<AF_Dimension>(d);
        error = af_latin_hints_compute_segments(hints, dim);
        if (error) return error;
        af_latin_hints_link_segments(hints, dim);
        error = af_latin_hints_compute_edges(hints, dim);
        if (error) return error;
        if (dim == AF_DIMENSION_VERT) compute_blue_edges(hints, metrics);
    }
    for (int d = 0; d < AF_DIMENSION_MAX; ++d) {
        if (!hinted[d]) continue;
        const auto dim = static_cast<AF_Dimension>(d);
        hint_edges(hints, dim);
        // The order matters: points on edges take the fitted positions first, strong points are
        // then placed relative to the edges, and weak points are interpolated between points
        // already placed.
        af_glyph_hints_align_edge_points(hints, dim);
        af_glyph_hints_align_strong_points(hints, dim);
        af_glyph_hints_align_weak_points(hints, dim);
    }
    af_glyph_hints_save(hints, outline);
    return 0;
}
