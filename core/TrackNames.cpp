#include "core/TrackNames.h"

// Built on first use, so that it is ready for any global constructor that
// needs it. Note that 77 is the mean and 78 the diastolic pulmonary-artery
// pressure (likewise 80 and 81 for the femoral pressure): the reverse of the
// order of the arterial (5, 6, 7) and non-invasive (16, 17, 18) pressures.
// Ids 52 to 67 are the first two outputs of the filters numbered 1 to 8.
const std::map<uint8_t, std::string>& MonTypeNames()
{
    static const std::map<uint8_t, std::string> names = {
        {1, "ECG_WAV"},      {2, "ECG_HR"},       {3, "ECG_PVC"},      {4, "IABP_WAV"},     {5, "IABP_SBP"},
        {6, "IABP_DBP"},     {7, "IABP_MBP"},     {8, "PLETH_WAV"},    {9, "PLETH_HR"},     {10, "PLETH_SPO2"},
        {12, "RESP_RR"},     {13, "CO2_WAV"},     {14, "CO2_RR"},      {15, "CO2_CONC"},    {16, "NIBP_SBP"},
        {17, "NIBP_DBP"},    {18, "NIBP_MBP"},    {19, "BT"},          {20, "CVP_WAV"},     {21, "CVP_CVP"},
        {22, "EEG_BIS"},     {23, "TV"},          {24, "MV"},          {25, "PIP"},         {26, "AGENT1_NAME"},
        {27, "AGENT1_CONC"}, {28, "AGENT2_NAME"}, {29, "AGENT2_CONC"}, {30, "DRUG1_NAME"},  {31, "DRUG1_CE"},
        {32, "DRUG2_NAME"},  {33, "DRUG2_CE"},    {34, "CO"},          {36, "EEG_SEF"},     {37, "AWP_WAV"},
        {38, "PEEP"},        {39, "ECG_ST"},      {40, "AGENT3_NAME"}, {41, "AGENT3_CONC"}, {42, "STO2_L"},
        {43, "STO2_R"},      {44, "EEG_WAV"},     {45, "FLUID_RATE"},  {46, "FLUID_TOTAL"}, {47, "SVV"},
        {49, "DRUG3_NAME"},  {50, "DRUG3_CE"},    {52, "FILT1_1"},     {53, "FILT1_2"},     {54, "FILT2_1"},
        {55, "FILT2_2"},     {56, "FILT3_1"},     {57, "FILT3_2"},     {58, "FILT4_1"},     {59, "FILT4_2"},
        {60, "FILT5_1"},     {61, "FILT5_2"},     {62, "FILT6_1"},     {63, "FILT6_2"},     {64, "FILT7_1"},
        {65, "FILT7_2"},     {66, "FILT8_1"},     {67, "FILT8_2"},     {70, "PSI"},         {71, "PVI"},
        {72, "SPHB"},        {73, "ORI"},         {75, "ASKNA"},       {76, "PAP_SBP"},     {77, "PAP_MBP"},
        {78, "PAP_DBP"},     {79, "FEM_SBP"},     {80, "FEM_MBP"},     {81, "FEM_DBP"},     {82, "EEG_SEFL"},
        {83, "EEG_SEFR"},    {84, "EEG_SR"},      {85, "TOF_RATIO"},   {86, "TOF_CNT"},     {87, "SKNA_WAV"},
        {88, "ICP"},         {89, "CPP"},         {90, "ICP_WAV"},     {91, "PAP_WAV"},     {92, "FEM_WAV"},
        {93, "ALARM_LEVEL"}, {95, "EEGL_WAV"},    {96, "EEGR_WAV"},    {97, "ANII"},        {98, "ANIM"},
        {99, "PTC_CNT"},     {100, "HPI"},
    };
    return names;
}

const std::map<uint8_t, std::string>& MONTYPE_NAMES = MonTypeNames();

uint8_t FindMonType(std::string_view name)
{
    for (const auto& [id, standard] : MonTypeNames())
        if (standard == name)
            return id;
    return 0;
}

const std::string* MonTypeName(uint8_t id)
{
    const auto& names = MonTypeNames();
    auto it = names.find(id);
    return it == names.end() ? nullptr : &it->second;
}

size_t DeviceSeparatorOf(std::string_view label)
{
    // A bracket never closed holds the rest of the label: a unit cut short
    // ("MV (L/min") names no device either.
    int depth = 0;
    for (size_t i = 0; i < label.size(); ++i) {
        const char c = label[i];
        if (c == '(' || c == '[' || c == '{')
            ++depth;
        else if ((c == ')' || c == ']' || c == '}') && depth > 0)
            --depth;
        else if (c == '/' && depth == 0)
            return i;
    }
    return std::string_view::npos;
}
