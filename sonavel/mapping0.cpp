// Mapping type 0: channels grouped into submaps with one floor and one residue each, and the
// square-polar coupling of channel pairs.
#include <cstdlib>
#include <cstring>

#include "backends.h"

namespace sonavel {

void mapping0_free_info(void* i) noexcept {
    if (!i) return;
    std::memset(i, 0, sizeof(mapping0_info));
    std::free(i);
}

void mapping0_pack(vorbis_info* vi, void* vm, oggpack* opb) noexcept {
    const auto* info = static_cast<const mapping0_info*>(vm);
    const int chbits = _ilog(static_cast<uint32_t>(vi->channels - 1));
    if (info->submaps > 1) {
        oggpack_write(opb, 1, 1);
        oggpack_write(opb, static_cast<uint32_t>(info->submaps - 1), 4);
    } else {
        oggpack_write(opb, 0, 1);
    }
    if (info->coupling_steps > 0) {
        oggpack_write(opb, 1, 1);
        oggpack_write(opb, static_cast<uint32_t>(info->coupling_steps - 1), 8);
        for (int i = 0; i < info->coupling_steps; ++i) {
            oggpack_write(opb, static_cast<uint32_t>(info->coupling_mag[i]), chbits);
            oggpack_write(opb, static_cast<uint32_t>(info->coupling_ang[i]), chbits);
        }
    } else {
        oggpack_write(opb, 0, 1);
    }
    oggpack_write(opb, 0, 2);
    if (info->submaps > 1) {
        for (int i = 0; i < vi->channels; ++i)
            oggpack_write(opb, static_cast<uint32_t>(info->chmuxlist[i]), 4);
    }
    for (int i = 0; i < info->submaps; ++i) {
        oggpack_write(opb, 0, 8);
        oggpack_write(opb, static_cast<uint32_t>(info->floorsubmap[i]), 8);
        oggpack_write(opb, static_cast<uint32_t>(info->residuesubmap[i]), 8);
    }
}

void* mapping0_unpack(vorbis_info* vi, oggpack* opb) noexcept {
    const vorbis_codec_setup* ci = setup_of(vi);
    if (!ci || vi->channels <= 0) return nullptr;
    auto* info = static_cast<mapping0_info*>(std::calloc(1, sizeof(mapping0_info)));
    if (!info) return nullptr;
    auto fail = [info]() -> void* {
        mapping0_free_info(info);
        return nullptr;
    };

    const int flag = oggpack_read(opb, 1);
    if (flag < 0) return fail();
    if (flag) {
        info->submaps = oggpack_read(opb, 4) + 1;
        if (info->submaps <= 0) return fail();
    } else {
        info->submaps = 1;
    }

    const int coupled = oggpack_read(opb, 1);
    if (coupled < 0) return fail();
    if (coupled) {
        info->coupling_steps = oggpack_read(opb, 8) + 1;
        if (info->coupling_steps <= 0) return fail();
        const int chbits = _ilog(static_cast<uint32_t>(vi->channels - 1));
        for (int i = 0; i < info->coupling_steps; ++i) {
            const int testM = info->coupling_mag[i] = oggpack_read(opb, chbits);
            const int testA = info->coupling_ang[i] = oggpack_read(opb, chbits);
            if (testM < 0 || testA < 0 || testM == testA || testM >= vi->channels ||
                testA >= vi->channels) {
                return fail();
            }
        }
    }

    if (oggpack_read(opb, 2) != 0) return fail();  // reserved

    if (info->submaps > 1) {
        for (int i = 0; i < vi->channels; ++i) {
            info->chmuxlist[i] = oggpack_read(opb, 4);
            if (info->chmuxlist[i] >= info->submaps || info->chmuxlist[i] < 0) return fail();
        }
    }
    for (int i = 0; i < info->submaps; ++i) {
        oggpack_read(opb, 8);  // unused time configuration
        info->floorsubmap[i] = oggpack_read(opb, 8);
        if (info->floorsubmap[i] >= ci->floors || info->floorsubmap[i] < 0) return fail();
        info->residuesubmap[i] = oggpack_read(opb, 8);
        if (info->residuesubmap[i] >= ci->residues || info->residuesubmap[i] < 0) return fail();
    }
    return info;
}

const mapping_exportbundle mapping0_exportbundle = {
    mapping0_pack, mapping0_unpack, mapping0_free_info, nullptr, nullptr,
};

}  // namespace sonavel
