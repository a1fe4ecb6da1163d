// Automatic hinter, CJK script: stem widths and top/bottom zones measured on ideographs, their
// scaling, and glyph hinting: stems with thickened ends, crowded stems kept a pixel apart and
// interpolated, and advances left as designed.
#include <cstdlib>

#include "core/afcjk.h"

// clang-format off
const uint32_t af_cjk_hani_blue_chars[AF_CJK_BLUE_ZONE_MAX][AF_CJK_BLUE_KIND_MAX]
                                     [AF_CJK_MAX_TEST_CHARACTERS + 1] = {
    {{0x4ED6, 0x4EEC, 0x4F60, 0x4F86, 0x5011, 0x5230, 0x548C, 0x5730, 0x5BF9, 0x5C0D, 0x5C31,
      0x5E2D, 0x6211, 0x65F6, 0x6642, 0x6703, 0x6765, 0x70BA, 0x80FD, 0x8230, 0x8AAA, 0x8BF4,
      0x8FD9, 0x9019, 0x9F4A},
     {0x519B, 0x540C, 0x5DF2, 0x613F, 0x65E2, 0x661F, 0x662F, 0x666F, 0x6C11, 0x7167, 0x73B0,
      0x73FE, 0x7406, 0x7528, 0x7F6E, 0x8981, 0x8ECD, 0x90A3, 0x914D, 0x91CC, 0x958B, 0x96F7,
      0x9732, 0x9762, 0x987E}},
    {{0x4E2A, 0x4E3A, 0x4EBA, 0x4ED6, 0x4EE5, 0x4EEC, 0x4F60, 0x4F86, 0x500B, 0x5011, 0x5230,
      0x548C, 0x5927, 0x5BF9, 0x5C0D, 0x5C31, 0x6211, 0x65F6, 0x6642, 0x6709, 0x6765, 0x70BA,
      0x8981, 0x8AAA, 0x8BF4},
     {0x4E3B, 0x4E9B, 0x56E0, 0x5B83, 0x60F3, 0x610F, 0x7406, 0x751F, 0x7576, 0x770B, 0x7740,
      0x7F6E, 0x8005, 0x81EA, 0x8457, 0x88E1, 0x8FC7, 0x8FD8, 0x8FDB, 0x9032, 0x904E, 0x9053,
      0x9084, 0x91CC, 0x9762}},
    {{0}, {0}},
    {{0}, {0}}};
// clang-format on

namespace {

constexpr GH_Pos rnd(GH_Pos v) {
    return gh_pix_round(v);
}

// The cast holds only because the metrics record keeps its AF_ScriptMetricsRec as first member,
// and because af_cjk_hints_init has stored a CJK record in hints->metrics. Every helper below that
// takes only the hints reaches its widths this way.
AF_CJKMetrics cjk(AF_GlyphHints hints) {
    return reinterpret_cast<AF_CJKMetrics>(hints->metrics);
}

// The extreme coordinate of an outline over its contours of more than one point: greatest y
// (top), smallest y (bottom), smallest x (left) or greatest x (right).
bool outline_extreme(const GH_Outline& outline, int zone, GH_Pos* out) {
    const bool use_x = zone == AF_CJK_BLUE_LEFT_ZONE || zone == AF_CJK_BLUE_RIGHT_ZONE;
    const bool greatest = zone == AF_CJK_BLUE_TOP_ZONE || zone == AF_CJK_BLUE_RIGHT_ZONE;
    bool found = false;
    GH_Pos best = 0;
    int32_t first = 0;
    for (int32_t c = 0; c < outline.n_contours; ++c) {
        const int32_t last = outline.contours[c];
        // A contour end that runs backwards or past the point count stops the scan; the extreme
        // gathered from the earlier contours still counts.
        if (last < first || last >= outline.n_points) break;
        // The test on last > first sits in the loop condition so that a one-point contour is
        // passed over while first still moves on to the next contour. Control points are compared
        // like points on the curve.
        for (int32_t p = first; last > first && p <= last; ++p) {
            const GH_Pos v = use_x ? outline.points[p].x : outline.points[p].y;
            if (!found || (greatest ? v > best : v < best)) best = v;
            found = true;
        }
        first = last + 1;
    }
    *out = best;
    // When no contour qualifies, *out is 0, which is also a valid coordinate, so callers must go
    // by the return value.
    return found;
}

// Each zone is reduced to two medians, one over its filled and one over its unfilled characters,
// and a median keeps a few odd glyphs from moving the zone. Values stay in font units here;
// af_cjk_metrics_scale_dim turns them into pixel positions and decides whether the zone is active.
GH_Error init_blues(AF_CJKMetrics metrics, GH_Face face) {
    metrics->axis[AF_DIMENSION_HORZ].blue_count = 0;
    metrics->axis[AF_DIMENSION_VERT].blue_count = 0;
    for (int zone = 0; zone < AF_CJK_BLUE_ZONE_MAX; ++zone) {
        GH_Pos values[AF_CJK_BLUE_KIND_MAX][AF_CJK_MAX_TEST_CHARACTERS];
        uint32_t counts[AF_CJK_BLUE_KIND_MAX] = {0, 0};
        for (int kind = 0; kind < AF_CJK_BLUE_KIND_MAX; ++kind) {
            const uint32_t* chars = af_cjk_hani_blue_chars[zone][kind];
            for (int i = 0; i < AF_CJK_MAX_TEST_CHARACTERS && chars[i]; ++i) {
                GH_Error error = 0;
                // A character that cannot be loaded but reports no error is simply left out of the
                // medians; a real error ends the measurement.
                if (!af_load_unscaled(face, chars[i], &error)) {
                    if (error) return error;
                    continue;
                }
                GH_Pos v;
                if (outline_extreme(face->glyph->outline, zone, &v))
                    values[kind][counts[kind]++] = v;
            }
            af_sort_pos(counts[kind], values[kind]);
        }
        const uint32_t filled = counts[AF_CJK_BLUE_FILLED];
        const uint32_t unfilled = counts[AF_CJK_BLUE_UNFILLED];
        // Zones without test characters, such as left and right, end here, so the horizontal axis
        // gets no blue zones from this table.
        if (filled == 0 && unfilled == 0) continue;
        const bool vertical = zone == AF_CJK_BLUE_TOP_ZONE || zone == AF_CJK_BLUE_BOTTOM_ZONE;
        AF_CJKAxis axis = &metrics->axis[vertical ? AF_DIMENSION_VERT : AF_DIMENSION_HORZ];
        // The median is the element at count / 2 of the sorted values: index 12 of 25, or index 2
        // of 4, the upper of the two middle ones. If one kind has no values, the other supplies
        // both ref and shoot.
        GH_Pos ref = filled ? values[AF_CJK_BLUE_FILLED][filled / 2]
                            : values[AF_CJK_BLUE_UNFILLED][unfilled / 2];
        GH_Pos shoot = unfilled ? values[AF_CJK_BLUE_UNFILLED][unfilled / 2] : ref;
        // The filled value is expected to be the outer one: in a top zone shoot lies below ref, in
        // a bottom zone above it. A top zone with ref 880 and shoot 860 is kept, while ref 880 and
        // shoot 890 both become 885.
        const bool top_or_right = zone == AF_CJK_BLUE_TOP_ZONE || zone == AF_CJK_BLUE_RIGHT_ZONE;
        // An unfilled median on the wrong side of the filled one: both take the middle.
        if (ref != shoot && top_or_right != (shoot < ref)) ref = shoot = (ref + shoot) / 2;
        // Each zone adds at most one record, and there are four zones for AF_CJK_BLUE_MAX = 4
        // slots, so the index stays in range. A new zone needs a larger maximum too.
        AF_CJKBlue blue = &axis->blues[axis->blue_count++];
        blue->ref.org = blue->ref.cur = blue->ref.fit = ref;
        blue->shoot.org = blue->shoot.cur = blue->shoot.fit = shoot;
        blue->flags = zone == AF_CJK_BLUE_TOP_ZONE     ? AF_CJK_BLUE_TOP
                      : zone == AF_CJK_BLUE_RIGHT_ZONE ? AF_CJK_BLUE_RIGHT
                                                       : 0;
    }
    return 0;
}

// Re-classifies segments: round unless two successive points of the run are both on the curve.
void classify_segments(AF_AxisHints axis) {
    for (int32_t s = 0; s < axis->num_segments; ++s) {
        AF_Segment seg = axis->segments + s;
        seg->flags &= ~AF_EDGE_ROUND;
        // A segment of one point has no pair to test and counts as straight.
        if (seg->first == seg->last) continue;
        bool straight = false;
        for (AF_Point p = seg->first; p != seg->last; p = p->next) {
            if (!(p->flags & AF_FLAG_CONTROL) && !(p->next->flags & AF_FLAG_CONTROL)) {
                straight = true;
                break;
            }
        }
        if (!straight) seg->flags |= AF_EDGE_ROUND;
    }
}

// Segment s takes partner as its link when the pair is close enough for its current best.
void consider_link(AF_Segment s, AF_Segment partner, int64_t dist, GH_Pos overlap) {
    // With a current score of 100, a distance of 87 wins outright (696 < 700), 100 wins only with
    // a longer overlap than the current link has, and 113 is refused (904 >= 900). The products
    // are taken in 64 bits so that large scores do not overflow.
    if (8 * dist < 9 * int64_t{s->score} &&
        (8 * dist < 7 * int64_t{s->score} || s->len < overlap)) {
        s->score = static_cast<GH_Pos>(dist);
        s->len = overlap;
        s->link = partner;
    }
}

// Works in three passes whose order matters: pick the best partner for each segment, settle nested
// stems, then turn one-sided links into serifs. Afterwards the links that remain are mutual, and
// num_linked counts the segments attached to each one.
void link_segments(AF_GlyphHints hints, AF_Dimension dim) {
    AF_AxisHints axis = &hints->axis[dim];
    const AF_CJKMetrics metrics = cjk(hints);
    const GH_Pos len_threshold = AF_LATIN_CONSTANT(metrics, 8);
    const GH_Fixed scale = dim == AF_DIMENSION_HORZ ? hints->x_scale : hints->y_scale;
    // Three pixels expressed in font units, because scores are distances in font units. The same
    // stem can therefore fall under the limit at a small size and over it at a large one.
    const GH_Pos dist_threshold = GH_DivFix(64 * 3, scale);
    AF_Segment const segments = axis->segments;
    AF_Segment const limit = segments + axis->num_segments;
    const int8_t major_dir = axis->major_dir;

    // Stem candidates: each major segment with every opposite one at or after it.
    for (AF_Segment s1 = segments; s1 < limit; ++s1) {
        if (s1->dir != major_dir || s1->first == s1->last) continue;
        for (AF_Segment s2 = segments; s2 < limit; ++s2) {
            if (s2->dir != -major_dir) continue;
            const int64_t dist = int64_t{s2->pos} - s1->pos;
            // A stem starts with the segment in the major direction and ends with the opposite
            // one, so a pair in the reverse order encloses a gap and is not a stem.
            if (dist < 0) continue;
            const GH_Pos min = s1->min_coord > s2->min_coord ? s1->min_coord : s2->min_coord;
            const GH_Pos max = s1->max_coord < s2->max_coord ? s1->max_coord : s2->max_coord;
            const GH_Pos overlap = max - min;
            if (overlap < len_threshold) continue;
            consider_link(s1, s2, dist, overlap);
            consider_link(s2, s1, dist, overlap);
        }
    }

    // Thickened ends: a thin stem nested in a wider, much shorter pair makes that pair its
    // serifs; a stem nested in a comparable one loses its link.
    for (AF_Segment s1 = segments; s1 < limit; ++s1) {
        AF_Segment const link1 = s1->link;
        // Requiring link1 > s1 visits each mutual pair once. Pairs three pixels wide or more are
        // not examined for thickened ends.
        if (!link1 || link1->link != s1 || link1 <= s1 || s1->score >= dist_threshold) continue;
        for (AF_Segment s2 = segments; s2 < limit; ++s2) {
            AF_Segment const link2 = s2->link;
            if (s2 == s1 || !link2 || link2->link != s2) continue;
            if (s2->pos > s1->pos || link2->pos < link1->pos) continue;
            if (s2->pos == s1->pos && link2->pos == link1->pos) continue;
            // Only an enclosing pair that is wider, but less than four times as wide, is of
            // interest. For a stem of 40 units that means 41 to 159.
            if (s2->score <= s1->score || int64_t{s2->score} >= 4 * int64_t{s1->score}) continue;
            // A stem overlapping over 300 units inside a pair overlapping over 100 passes. All
            // segments linked to s2 then become serifs of link1 and those linked to link2 become
            // serifs of s1, so each outer side hangs on the stem side nearest to it.
            if (int64_t{s1->len} >= 3 * int64_t{s2->len}) {
                for (AF_Segment seg = segments; seg < limit; ++seg) {
                    if (seg->link == s2) {
                        seg->link = nullptr;
                        seg->serif = link1;
                    } else if (seg->link == link2) {
                        seg->link = nullptr;
                        seg->serif = s1;
                    }
                }
            } else {
                // The inner stem is the one given up here. The search must stop because s1 no
                // longer has a link to compare with.
                s1->link = link1->link = nullptr;
                break;
            }
        }
    }

    // Links that are not returned become serifs of the partner's stem when it is close.
    for (AF_Segment seg = segments; seg < limit; ++seg) {
        AF_Segment const link = seg->link;
        if (!link) continue;
        ++link->num_linked;
        if (link->link == seg) continue;
        seg->link = nullptr;
        // A link score of 50 accepts a one-sided segment with score 180 as a serif (180 < 200).
        // One with 220 is accepted only if the partner's own stem is under three pixels; otherwise
        // it is detached and the count taken back.
        if (link->score < dist_threshold || int64_t{seg->score} < 4 * int64_t{link->score})
            seg->serif = link->link;
        else
            --link->num_linked;
    }
}

// Whether every linked segment of an edge has its link within the threshold of seg's link.
bool links_agree(AF_Edge edge, AF_Segment seg, GH_Pos threshold) {
    // Two segments at the same position may belong to stems of different widths, and sharing an
    // edge would force one width on both. A segment without a link can join any edge, and members
    // without one are ignored. The walk relies on edge_next forming a closed ring, which
    // compute_edges maintains.
    if (!seg->link) return true;
    AF_Segment s = edge->first;
    do {
        if (s->link && std::labs(s->link->pos - seg->link->pos) > threshold) return false;
        s = s->edge_next;
    } while (s != edge->first);
    return true;
}

// Gathers segments of one direction that lie close together into edges, each holding its segments
// in a ring. It needs the links from link_segments, since links_agree compares them.
GH_Error compute_edges(AF_GlyphHints hints, AF_Dimension dim) {
    AF_AxisHints axis = &hints->axis[dim];
    const AF_CJKAxisRec& caxis = cjk(hints)->axis[dim];
    const GH_Fixed scale = dim == AF_DIMENSION_HORZ ? hints->x_scale : hints->y_scale;
    axis->num_edges = 0;
    GH_Pos threshold = caxis.edge_distance_threshold;
    // Merging is limited to a quarter of a pixel. At a scale of 0.4, a threshold of 50 units would
    // span 20/64 of a pixel, so it drops to 16 / 0.4 = 40 units.
    if (GH_MulFix(threshold, scale) > 64 / 4) threshold = GH_DivFix(64 / 4, scale);

    AF_Segment const segments = axis->segments;
    AF_Segment const seg_limit = segments + axis->num_segments;
    for (AF_Segment seg = segments; seg < seg_limit; ++seg) {
        // The nearest edge of the segment's direction closer than the threshold; the edges
        // are sorted, so the search starts at the first one above pos - threshold.
        const int64_t low = int64_t{seg->pos} - threshold, high = int64_t{seg->pos} + threshold;
        AF_Edge found = nullptr;
        // The comparison with best is strict, so a segment exactly threshold away opens its own
        // edge.
        GH_Pos best = threshold;
        for (int32_t e = af_edges_first_above(*axis, low);
             e < axis->num_edges && axis->edges[e].fpos < high; ++e) {
            AF_Edge edge = axis->edges + e;
            if (edge->dir != seg->dir) continue;
            const GH_Pos dist = std::labs(seg->pos - edge->fpos);
            if (dist < best && links_agree(edge, seg, threshold)) {
                best = dist;
                found = edge;
            }
        }
        if (!found) {
            GH_Error error = af_axis_hints_new_edge(
                axis, seg->pos, static_cast<AF_Direction>(seg->dir), hints->memory, &found);
            if (error) return error;
            found->first = found->last = seg;
            found->opos = found->pos = GH_MulFix(seg->pos, scale);
            // The first segment points to itself, which makes a closed ring of one.
            seg->edge_next = seg;
        } else {
            // Appends at the tail and points the new tail back to the first segment. The old last
            // must be relinked before found->last is overwritten, or the ring breaks.
            seg->edge_next = found->first;
            found->last->edge_next = seg;
            found->last = seg;
        }
    }
    af_edges_compute_properties(axis);
    return 0;
}

// The distance is signed and the width function preserves its sign, so the stem edge may lie on
// either side of its base.
void align_linked_edge(AF_GlyphHints hints, AF_Dimension dim, AF_Edge base, AF_Edge stem) {
    const GH_Pos dist = stem->opos - base->opos;
    stem->pos = base->pos + af_cjk_compute_stem_width(hints, dim, dist, base->flags, stem->flags);
}

// Positions go from the most to the least constrained: blue edges, then stems with enough room,
// then serifs, then whatever is left between them. AF_EDGE_DONE marks an edge as settled, and
// later passes do not move it themselves.
void hint_edges(AF_GlyphHints hints, AF_Dimension dim) {
    AF_AxisHints axis = &hints->axis[dim];
    AF_Edge const edges = axis->edges;
    AF_Edge const edge_limit = edges + axis->num_edges;
    GH_Pos shift = 0;
    int skipped = 0;
    bool has_last_stem = false;
    GH_Pos last_stem_end = 0;

    AF_Edge anchor = af_hint_blue_edges(hints, dim, af_cjk_compute_stem_width);

    // Stems, each at least a pixel after the previous one; the crowded ones wait.
    for (AF_Edge edge = edges; edge < edge_limit; ++edge) {
        if (edge->flags & AF_EDGE_DONE) continue;
        AF_Edge edge2 = edge->link;
        if (!edge2) {
            ++skipped;
            continue;
        }
        // Both edges are tested at their current positions. With the last stem ending at 640, a
        // stem with an edge at 690 is skipped because 690 < 704; its edges are placed by the
        // passes further down.
        if (has_last_stem && (edge->pos < last_stem_end + 64 || edge2->pos < last_stem_end + 64)) {
            ++skipped;
            continue;
        }
        // The partner belongs to a blue zone, so it stays put and this edge takes the stem width
        // measured from it.
        if (edge2->blue_edge) {
            align_linked_edge(hints, dim, edge2, edge);
            edge->flags |= AF_EDGE_DONE;
            continue;
        }
        // Edges are sorted, so a lower address means an earlier edge. Only the current edge is
        // placed, from the position its partner has now.
        if (edge2 < edge) {
            align_linked_edge(hints, dim, edge2, edge);
            edge->flags |= AF_EDGE_DONE;
            has_last_stem = true;
            last_stem_end = edge->pos;
            continue;
        }
        // Without a blue anchor, the first horizontal stem picks the shift, and the later stems
        // start from it so that the spacing between them survives. Vertically the shift stays 0
        // and each stem is fitted on its own.
        if (dim == AF_DIMENSION_HORZ && !anchor)
            shift = af_hint_normal_stem(hints, edge, edge2, 0, dim);
        else
            af_hint_normal_stem(hints, edge, edge2, shift, dim);
        anchor = edge;
        edge->flags |= AF_EDGE_DONE;
        edge2->flags |= AF_EDGE_DONE;
        has_last_stem = true;
        last_stem_end = edge2->pos;
    }

    if (dim == AF_DIMENSION_HORZ) af_align_m_stems(axis, true);
    if (!skipped) return;

    // Serif edges follow their base; the others are interpolated between the done edges, or
    // shifted with the one done neighbour (an edge with none keeps its scaled position).
    for (AF_Edge edge = edges; edge < edge_limit; ++edge) {
        // A serif keeps its scaled distance from the base, whatever shift the base received.
        if ((edge->flags & AF_EDGE_DONE) || !edge->serif) continue;
        edge->pos = edge->serif->pos + (edge->opos - edge->serif->opos);
        edge->flags |= AF_EDGE_DONE;
    }
    // before is the last done edge passed and after the next done edge ahead. Edges interpolated
    // in this loop are not marked done, so they never become reference points for their
    // neighbours.
    AF_Edge before = nullptr;
    AF_Edge after = edges;
    for (AF_Edge edge = edges; edge < edge_limit; ++edge) {
        if (edge->flags & AF_EDGE_DONE) {
            before = edge;
            continue;
        }
        // The search ahead is repeated only once the loop has reached the previous result. A null
        // after means no done edge remains, and the search is not tried again.
        if (after && after <= edge) {
            after = edge + 1;
            while (after < edge_limit && !(after->flags & AF_EDGE_DONE)) ++after;
            if (after == edge_limit) after = nullptr;
        }
        // With done edges at 100 and 300 font units placed at 64 and 192, an edge at 150 lands at
        // 64 + 50 * 128 / 200 = 96. Two done edges at the same font position would divide by zero,
        // hence the separate case.
        if (before && after) {
            if (after->fpos == before->fpos)
                edge->pos = before->pos;
            else
                edge->pos =
                    before->pos + GH_MulDiv(edge->fpos - before->fpos, after->pos - before->pos,
                                            after->fpos - before->fpos);
        } else if (before || after) {
            AF_Edge const near = before ? before : after;
            edge->pos = near->pos + (edge->opos - near->opos);
        }
    }
}

// Segment points take their edge's position when the dimension snaps; else they move with it.
void align_edge_points(AF_GlyphHints hints, AF_Dimension dim) {
    const AF_AxisHintsRec& axis = hints->axis[dim];
    const bool horz = dim == AF_DIMENSION_HORZ;
    const bool snap =
        (hints->other_flags & (horz ? AF_LATIN_HINTS_HORZ_SNAP : AF_LATIN_HINTS_VERT_SNAP)) != 0;
    const uint16_t touch = horz ? AF_FLAG_TOUCH_X : AF_FLAG_TOUCH_Y;
    for (int32_t s = 0; s < axis.num_segments; ++s) {
        const AF_SegmentRec& seg = axis.segments[s];
        const AF_Edge edge = seg.edge;
        if (!edge || !seg.first) continue;
        const GH_Pos delta = edge->pos - edge->opos;
        for (AF_Point p = seg.first;; p = p->next) {
            GH_Pos& u = horz ? p->x : p->y;
            // For an edge moved from 130 to 128, a point at 133 goes to 128 when snapping, which
            // flattens the segment, and to 131 otherwise, which keeps its shape.
            u = snap ? edge->pos : (horz ? p->ox : p->oy) + delta;
            p->flags |= touch;
            // The test comes after the move so that the last point is included and a one-point
            // segment is handled once.
            if (p == seg.last) break;
        }
    }
}

}  // namespace

GH_Error af_cjk_metrics_init_widths(AF_CJKMetrics metrics, GH_Face face) noexcept {
    return af_metrics_init_widths(metrics, face, 0x7530);
}

GH_Error af_cjk_metrics_init_common(AF_CJKMetrics metrics, GH_Face face, bool blues) noexcept {
    // Set outside the charmap callback so that it is valid even when nothing is measured;
    // af_cjk_hints_compute_blue_edges derives its search limit from it.
    metrics->units_per_em = face->units_per_EM;
    return af_with_unicode_charmap(face, [&] {
        GH_Error error = af_cjk_metrics_init_widths(metrics, face);
        // Only init_blues resets the zone counts here, so when blues is false they must already be
        // zero for scaling to find no zones.
        if (!error && blues) error = init_blues(metrics, face);
        if (!error) error = af_metrics_check_digits(&metrics->root, face);
        return error;
    });
}

GH_Error af_cjk_metrics_init(AF_ScriptMetrics m, GH_Face face) noexcept {
    return af_cjk_metrics_init_common(reinterpret_cast<AF_CJKMetrics>(m), face, true);
}

void af_cjk_metrics_scale_dim(AF_CJKMetrics metrics, AF_Scaler scaler, AF_Dimension dim) noexcept {
    AF_CJKAxis axis = &metrics->axis[dim];
    const GH_Fixed scale = dim == AF_DIMENSION_HORZ ? scaler->x_scale : scaler->y_scale;
    const GH_Pos delta = dim == AF_DIMENSION_HORZ ? scaler->x_delta : scaler->y_delta;
    // Results are cached by scale and delta. Widths or zones measured again after this has run
    // would keep their old scaled values until one of the two changes.
    if (axis->org_scale == scale && axis->org_delta == delta) return;
    axis->org_scale = axis->scale = scale;
    axis->org_delta = axis->delta = delta;
    for (uint32_t nn = 0; nn < axis->width_count; ++nn) {
        AF_WidthRec& width = axis->widths[nn];
        // Widths are distances, so unlike the zone positions below they do not take the delta.
        width.cur = width.fit = GH_MulFix(width.org, scale);
    }
    for (uint32_t nn = 0; nn < axis->blue_count; ++nn) {
        AF_CJKBlueRec& blue = axis->blues[nn];
        blue.ref.cur = blue.ref.fit = GH_MulFix(blue.ref.org, scale) + delta;
        blue.shoot.cur = blue.shoot.fit = GH_MulFix(blue.shoot.org, scale) + delta;
        blue.flags &= ~AF_CJK_BLUE_ACTIVE;
        // Zones at most three quarters of a pixel tall: the reference on the grid, the
        // overshoot a whole number of pixels from it (none below half a pixel).
        const GH_Pos dist = GH_MulFix(blue.ref.org - blue.shoot.org, scale);
        if (dist > 48 || dist < -48) continue;
        blue.ref.fit = rnd(blue.ref.cur);
        // At a scale of 1 and no delta, ref 880 rounds to 896. With shoot 840 the gap of 56 rounds
        // to 64 and shoot lands on 832; with shoot 870 the gap of 26 is dropped and both sit on
        // 896. The sign of d keeps the overshoot on its own side.
        const GH_Pos d = GH_DivFix(blue.ref.fit, scale) - blue.shoot.org;
        GH_Pos step = GH_MulFix(std::labs(d), scale);
        step = step < 32 ? 0 : rnd(step);
        blue.shoot.fit = d < 0 ? blue.ref.fit + step : blue.ref.fit - step;
        blue.flags |= AF_CJK_BLUE_ACTIVE;
    }
}

void af_cjk_metrics_scale(AF_ScriptMetrics m, AF_Scaler scaler) noexcept {
    auto metrics = reinterpret_cast<AF_CJKMetrics>(m);
    // The scaler is copied into the metrics, and af_cjk_hints_init later reads the render mode and
    // flags from that copy, so scaling must come before it.
    metrics->root.scaler = *scaler;
    af_cjk_metrics_scale_dim(metrics, scaler, AF_DIMENSION_HORZ);
    af_cjk_metrics_scale_dim(metrics, scaler, AF_DIMENSION_VERT);
}

GH_Error af_cjk_hints_init(AF_GlyphHints hints, AF_ScriptMetrics m) noexcept {
    auto metrics = reinterpret_cast<AF_CJKMetrics>(m);
    hints->metrics = m;
    hints->x_scale = metrics->axis[AF_DIMENSION_HORZ].scale;
    hints->x_delta = metrics->axis[AF_DIMENSION_HORZ].delta;
    hints->y_scale = metrics->axis[AF_DIMENSION_VERT].scale;
    hints->y_delta = metrics->axis[AF_DIMENSION_VERT].delta;
    hints->other_flags = af_hints_mode_flags(m->scaler.render_mode);
    // Light mode and italics still hint horizontally; the advance never changes.
    hints->scaler_flags = m->scaler.flags | AF_SCALER_FLAG_NO_ADVANCE;
    return 0;
}

// Later steps depend on earlier ones: links are made between the segments found first, and edges
// are formed from segments with their links and roundness settled.
GH_Error af_cjk_hints_detect_features(AF_GlyphHints hints, AF_Dimension dim) noexcept {
    GH_Error error = af_latin_hints_compute_segments(hints, dim);
    if (error) return error;
    classify_segments(&hints->axis[dim]);
    link_segments(hints, dim);
    return compute_edges(hints, dim);
}

void af_cjk_hints_compute_blue_edges(AF_GlyphHints hints, AF_CJKMetrics metrics,
                                     AF_Dimension dim) noexcept {
    AF_AxisHints axis = &hints->axis[dim];
    const AF_CJKAxisRec& caxis = metrics->axis[dim];
    const GH_Fixed scale = caxis.scale;
    // The search reaches a fortieth of the em, at most half a pixel. For a 1000-unit em that is 25
    // units: about 19/64 at 12 pixels per em, and the full 32/64 from 20 pixels up.
    GH_Pos best_limit = GH_MulFix(static_cast<GH_Pos>(metrics->units_per_em / 40), scale);
    if (best_limit > 64 / 2) best_limit = 64 / 2;
    for (int32_t e = 0; e < axis->num_edges; ++e) {
        AF_Edge edge = axis->edges + e;
        AF_Width best_blue = nullptr;
        GH_Pos best_dist = best_limit;
        for (uint32_t bb = 0; bb < caxis.blue_count; ++bb) {
            // The edge keeps a non-const pointer into the metrics, so the metrics must outlive the
            // use of these edges.
            AF_CJKBlue blue = const_cast<AF_CJKBlue>(caxis.blues + bb);
            if (!(blue->flags & AF_CJK_BLUE_ACTIVE)) continue;
            const bool top_or_right = (blue->flags & (AF_CJK_BLUE_TOP | AF_CJK_BLUE_RIGHT)) != 0;
            // Top and right zones attract only edges against the major direction, the far side of
            // a stem, and the other zones only edges along it. This stops the inner side of a
            // stroke from being drawn to the zone.
            if (top_or_right == (edge->dir == axis->major_dir)) continue;
            const GH_Pos to_ref = std::labs(edge->fpos - blue->ref.org);
            const GH_Pos to_shoot = std::labs(edge->fpos - blue->shoot.org);
            const bool ref = to_ref <= to_shoot;
            const GH_Pos dist = GH_MulFix(ref ? to_ref : to_shoot, scale);
            if (dist < best_dist) {
                best_dist = dist;
                best_blue = ref ? &blue->ref : &blue->shoot;
            }
        }
        // Written even when nothing matched, so that no earlier zone remains on the edge.
        edge->blue_edge = best_blue;
    }
}

// Returns the width unchanged, snapped to whole or near-whole pixels, or gently adjusted,
// depending on the mode flags. The last two parameters are unused and exist to fit the callback
// type taken by af_hint_blue_edges.
GH_Pos af_cjk_compute_stem_width(AF_GlyphHints hints, AF_Dimension dim, GH_Pos width, uint32_t,
                                 uint32_t) noexcept {
    const uint32_t other = hints->other_flags;
    if (!(other & AF_LATIN_HINTS_STEM_ADJUST)) return width;
    const AF_CJKAxisRec& axis = cjk(hints)->axis[dim];
    const bool vertical = dim == AF_DIMENSION_VERT;
    const bool negative = width < 0;
    GH_Pos dist = negative ? -width : width;
    if ((vertical && (other & AF_LATIN_HINTS_VERT_SNAP)) ||
        (!vertical && (other & AF_LATIN_HINTS_HORZ_SNAP))) {
        dist = af_snap_width(axis.widths, axis.width_count, dist);
        if (vertical) {
            // Rounds up only from three quarters of a pixel: 111 becomes 64 and 112 becomes 128.
            // The floor of 64 keeps thin stems from vanishing.
            dist = (dist + 16) & -64;
            if (dist < 64) dist = 64;
        } else if (other & AF_LATIN_HINTS_MONO) {
            dist = rnd(dist);
            if (dist < 64) dist = 64;
        } else if (dist < 48) {
            // Thin stems move halfway to a full pixel, so 30 becomes 47. In the next range, 105
            // still gives 64 while 106 gives 128.
            dist = (dist + 64) >> 1;
        } else if (dist < 128) {
            dist = (dist + 22) & -64;
        } else {
            dist = rnd(dist);
        }
    } else if (axis.width_count > 0 && std::labs(dist - axis.widths[0].cur) <= 39) {
        // Widths within 39/64 of the standard width all take that width, so that similar stems
        // look alike, with a floor of three quarters of a pixel.
        dist = axis.widths[0].cur < 48 ? 48 : axis.widths[0].cur;
    } else if (dist < 54) {
        dist += (54 - dist) / 2;
    } else if (dist < 3 * 64) {
        // Fractions that would blur are pulled to nearby ones: 80 (64 + 16) becomes 74 and 110 (64
        // + 46) becomes 118. Widths of three pixels or more pass unchanged.
        const GH_Pos frac = dist & 63;
        if (frac >= 10 && frac <= 21)
            dist = (dist & -64) + 10;
        else if (frac >= 42 && frac <= 53)
            dist = (dist & -64) + 54;
    }
    return negative ? -dist : dist;
}

GH_Pos af_hint_normal_stem(AF_GlyphHints hints, AF_Edge edge, AF_Edge edge2, GH_Pos anchor,
                           AF_Dimension dim) noexcept {
    const bool adjust = (hints->other_flags & AF_LATIN_HINTS_STEM_ADJUST) != 0;
    const bool vertical = dim == AF_DIMENSION_VERT;
    GH_Pos threshold = 64;
    if (!adjust) {
        if ((edge->flags & AF_EDGE_ROUND) && (edge2->flags & AF_EDGE_ROUND))
            threshold = vertical ? 55 : 49;
        else
            threshold = vertical ? 61 : 59;
    }
    GH_Pos len =
        af_cjk_compute_stem_width(hints, dim, edge2->opos - edge->opos, edge->flags, edge2->flags);
    if (len < 0) len = -len;
    // The stem is centred on its scaled middle, so a change of width spreads to both sides before
    // any grid shift.
    GH_Pos start = (edge->opos + edge2->opos) / 2 + anchor - len / 2;
    // d1 and d2 are how far the start and end lie past a pixel boundary, u1 and u2 how far they
    // are from the next one. If either edge is already on a boundary, nothing moves.
    const GH_Pos d1 = start & 63, d2 = (start + len) & 63;
    const GH_Pos u1 = 64 - d1, u2 = 64 - d2;
    GH_Pos delta = 0;
    if (d1 != 0 && d2 != 0) {
        // A stem this thin crosses a boundary exactly when d2 < len. Starting at 50 with length 40
        // it ends at 90, so u1 = 14 and d2 = 26, and it moves up 14 to start at 64.
        if (len <= threshold) {
            // A thin stem: onto one pixel when it straddles a boundary.
            if (d2 < len) delta = u1 <= d2 ? u1 : -d2;
        } else if (threshold < 64 &&
                   (d1 >= threshold || u1 >= threshold || d2 >= threshold || u2 >= threshold)) {
            // Reached only without stem adjustment: an edge is already near a boundary, within
            // 5/64 for a threshold of 59, and the stem stays where it is.
            delta = 0;
        } else {
            // The nearer of moving the start to a boundary and the end to one, keeping the
            // stem's fraction on the side it fits.
            GH_Pos offset = len & 63;
            bool keep = false;
            if (offset < 32) {
                keep = u1 <= offset || d2 <= offset;
            } else {
                offset = 64 - threshold;
            }
            if (!keep) {
                GH_Pos a = u1 - offset;
                if (threshold - u1 <= a) a = -(threshold - u1);
                GH_Pos b = threshold - d2;
                if (threshold - d2 >= d2 - offset) b = -(d2 - offset);
                // With threshold 64, a stem of 100 starting at 20 ends at 120. Moving the start to
                // the grid costs -20 and moving the end costs +8, so it shifts by 8 and ends at
                // 128.
                delta = std::labs(a) <= std::labs(b) ? a : b;
            }
        }
    }
    // Without width adjustment a stem moves by at most 14/64 of a pixel, which keeps it close to
    // the design.
    if (!adjust) {
        if (delta > 14) delta = 14;
        if (delta < -14) delta = -14;
    }
    start += delta;
    // The edges may come in either order; the one with the lower scaled position gets the start.
    if (edge->opos <= edge2->opos) {
        edge->pos = start;
        edge2->pos = start + len;
    } else {
        edge2->pos = start;
        edge->pos = start + len;
    }
    return delta;
}

GH_Error af_cjk_hints_apply(AF_GlyphHints hints, GH_Outline* outline, AF_ScriptMetrics m) noexcept {
    auto metrics = reinterpret_cast<AF_CJKMetrics>(m);
    GH_Error error = af_glyph_hints_reload(hints, outline);
    if (error) return error;
    const bool hinted[AF_DIMENSION_MAX] = {!(hints->scaler_flags & AF_SCALER_FLAG_NO_HORIZONTAL),
                                           !(hints->scaler_flags & AF_SCALER_FLAG_NO_VERTICAL)};
    // Both dimensions are analysed before either is hinted, so a failure returns before any edge
    // is moved and without reaching the save.
    for (int d = 0; d < AF_DIMENSION_MAX; ++d) {
        if (!hinted[d]) continue;
        const auto dim = static_cast<AF_Dimension>(d);
        error = af_cjk_hints_detect_features(hints, dim);
        if (error) return error;
        af_cjk_hints_compute_blue_edges(hints, metrics, dim);
    }
    for (int d = 0; d < AF_DIMENSION_MAX; ++d) {
        if (!hinted[d]) continue;
        const auto dim = static_cast<AF_Dimension>(d);
        hint_edges(hints, dim);
        // Needs the final edge positions from hint_edges, and must precede the strong and weak
        // passes, which deal with the points not yet touched.
        align_edge_points(hints, dim);
        af_glyph_hints_align_strong_points(hints, dim);
        af_glyph_hints_align_weak_points(hints, dim);
    }
    af_glyph_hints_save(hints, outline);
    return 0;
}
