#include "Velmar/DBEngine/Calc/DBContainerAttributes.h"

namespace Velmar {

const std::map<int32_t, unistring> kContainerAttributeStrings = {
    {0, unistring(u"all")},           {1, unistring(u"General")},        {2, unistring(u"Image")},
    {3, unistring(u"Photo")},         {4, unistring(u"Audio")},          {5, unistring(u"Barcode")},
    {6, unistring(u"Signature")},     {7, unistring(u"Filename")},       {8, unistring(u"Storage Type")},
    {9, unistring(u"MD5")},           {10, unistring(u"File Size")},     {11, unistring(u"Internal Size")},
    {12, unistring(u"External Size")}, {13, unistring(u"External Files")}, {14, unistring(u"Width")},
    {15, unistring(u"Height")},       {16, unistring(u"DPI Width")},     {17, unistring(u"DPI Height")},
    {18, unistring(u"Transparency")}, {19, unistring(u"Orientation")},   {20, unistring(u"Created")},
    {21, unistring(u"Modified")},     {22, unistring(u"Latitude")},      {23, unistring(u"Longitude")},
    {24, unistring(u"Make")},         {25, unistring(u"Model")},         {26, unistring(u"Title")},
    {27, unistring(u"Artist")},       {28, unistring(u"Album")},         {29, unistring(u"Year")},
    {30, unistring(u"Track")},        {31, unistring(u"Genre")},         {32, unistring(u"Composer")},
    {33, unistring(u"Cover Art")},    {34, unistring(u"Duration")},      {35, unistring(u"Bit Rate")},
    {36, unistring(u"Barcode Text")}, {37, unistring(u"Barcode Type")},  {38, unistring(u"Signed")},
};

}  // namespace Velmar
