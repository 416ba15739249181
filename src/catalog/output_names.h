// The names a run's cut-outs get, worked out for every photo before anything is
// written, so that no photo's files replace another's.
#pragma once

#include <string>
#include <vector>

#include "catalog/photo_inputs.h"
#include "export/export.h"

// One photo of the run with the names its cut-outs would get.
struct PhotoJob {
    std::string file;
    std::string largeOutput, smallOutput;  // with an output folder and a photo's extension: DIR/STEM.png and DIR/STEM_k.png (or .webp)
    std::string refusal;                   // why its files must not be written (a name an earlier photo claims)
    std::string inputError;                // not a photo at all (a folder that cannot be read): the report says why
};

// The photo's file name without its folder and without its extension.
std::string FileStem(const std::string& path);

// Why output must not be written: it is photo, one of the photos whose (whose: "dieses
// Laufs", "dieser Serie"). Says nothing of --overwrite, which does not change it.
std::string PhotoInTheWay(const std::string& output, const std::string& photo, const std::string& whose);

// Every photo of the run with its output names below outDir (none when outDir is
// empty): DIR/STEM.png for a photo named directly, DIR/FOLDERS/STEM.png for one found
// in FOLDERS below a folder argument. A name that an earlier photo of the run already
// gets (a.jpg's small file and a_k.jpg's large one, d1/x.jpg and d2/x.jpg, or the same
// folders below two folder arguments) is refused for the later photo, and so is a name
// that is one of the run's photos (see PhotoClaims), for every photo. With format WebP
// the names end in .webp and _k.webp instead.
std::vector<PhotoJob> PlanPhotoJobs(const std::string& outDir, const std::vector<InputPhoto>& inputs,
                                    CutoutFormat format = CutoutFormat::Png);

// The same with each photo's names beside it: FOLDER/STEM.png (or .webp) for FOLDER/STEM.jpg.
std::vector<PhotoJob> PlanPhotoJobsBeside(const std::vector<InputPhoto>& inputs,
                                          CutoutFormat format = CutoutFormat::Png);
