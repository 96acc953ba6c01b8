// OPC DA data types shared by clients and servers: handles, enumerations,
// access-right and quality bits, item property IDs, result codes and the
// structures passed through the interfaces declared in opc_com.h.
//
// Include opc_com.h rather than this file. Layouts are the 32-bit layouts a
// Windows compiler gives with default packing; the static_asserts at the end
// keep them honest.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <ocidl.h>
#include <olectl.h>
#include <comcat.h>

#include <cstddef>

// ---------------------------------------------------------------------------
// Handles and enumerations (all enumerations are 4 bytes in memory)
// ---------------------------------------------------------------------------

// A server or client handle of a group or item.
typedef DWORD OPCHANDLE;

// Where a read takes its value from.
typedef enum tagOPCDATASOURCE {
    OPC_DS_CACHE = 1,
    OPC_DS_DEVICE = 2
} OPCDATASOURCE;

// State reported in OPCSERVERSTATUS::dwServerState.
typedef enum tagOPCSERVERSTATE {
    OPC_STATUS_RUNNING = 1,
    OPC_STATUS_FAILED = 2,
    OPC_STATUS_NOCONFIG = 3,
    OPC_STATUS_SUSPENDED = 4,
    OPC_STATUS_TEST = 5,
    OPC_STATUS_COMM_FAULT = 6
} OPCSERVERSTATE;

// Which groups CreateGroupEnumerator lists. The *_CONNECTIONS values are
// better avoided by clients.
typedef enum tagOPCENUMSCOPE {
    OPC_ENUM_PRIVATE_CONNECTIONS = 1,
    OPC_ENUM_PUBLIC_CONNECTIONS = 2,
    OPC_ENUM_ALL_CONNECTIONS = 3,
    OPC_ENUM_PRIVATE = 4,
    OPC_ENUM_PUBLIC = 5,
    OPC_ENUM_ALL = 6
} OPCENUMSCOPE;

// Shape of the address space (IOPCBrowseServerAddressSpace). The spelling
// HIERARCHIAL is the interface's own.
typedef enum tagOPCNAMESPACETYPE {
    OPC_NS_HIERARCHIAL = 1,
    OPC_NS_FLAT = 2
} OPCNAMESPACETYPE;

// Direction for IOPCBrowseServerAddressSpace::ChangeBrowsePosition.
typedef enum tagOPCBROWSEDIRECTION {
    OPC_BROWSE_UP = 1,
    OPC_BROWSE_DOWN = 2,
    OPC_BROWSE_TO = 3
} OPCBROWSEDIRECTION;

// What IOPCBrowseServerAddressSpace::BrowseOPCItemIDs lists.
typedef enum tagOPCBROWSETYPE {
    OPC_BRANCH = 1,
    OPC_LEAF = 2,
    OPC_FLAT = 3
} OPCBROWSETYPE;

// What IOPCBrowse::Browse lists.
typedef enum tagOPCBROWSEFILTER {
    OPC_BROWSE_FILTER_ALL = 1,
    OPC_BROWSE_FILTER_BRANCHES = 2,
    OPC_BROWSE_FILTER_ITEMS = 3
} OPCBROWSEFILTER;

// Engineering-unit kind of an item (OPCITEMATTRIBUTES::dwEUType, property 7).
typedef enum tagOPCEUTYPE {
    OPC_NOENUM = 0,
    OPC_ANALOG = 1,
    OPC_ENUMERATED = 2
} OPCEUTYPE;

// ---------------------------------------------------------------------------
// Access rights (DWORD; low 16 bits defined here, high 16 bits vendor's own).
// Both bits set can also mean "unknown".
// ---------------------------------------------------------------------------
inline constexpr DWORD OPC_READABLE = 0x1;
inline constexpr DWORD OPC_WRITEABLE = 0x2;

// Flags of OPCBROWSEELEMENT::dwFlagValue.
inline constexpr DWORD OPC_BROWSE_HASCHILDREN = 0x1;
inline constexpr DWORD OPC_BROWSE_ISITEM = 0x2;

// ---------------------------------------------------------------------------
// Quality word: low byte QQSSSSLL (quality, substatus, limit); high byte is
// vendor-specific. Substatus constants include their QQ bits.
// ---------------------------------------------------------------------------
inline constexpr WORD OPC_QUALITY_MASK = 0xC0;
inline constexpr WORD OPC_STATUS_MASK = 0xFC;
inline constexpr WORD OPC_LIMIT_MASK = 0x03;

inline constexpr WORD OPC_QUALITY_BAD = 0x00;
inline constexpr WORD OPC_QUALITY_UNCERTAIN = 0x40;
inline constexpr WORD OPC_QUALITY_GOOD = 0xC0;

inline constexpr WORD OPC_QUALITY_CONFIG_ERROR = 0x04;
inline constexpr WORD OPC_QUALITY_NOT_CONNECTED = 0x08;
inline constexpr WORD OPC_QUALITY_DEVICE_FAILURE = 0x0C;
inline constexpr WORD OPC_QUALITY_SENSOR_FAILURE = 0x10;
inline constexpr WORD OPC_QUALITY_LAST_KNOWN = 0x14;
inline constexpr WORD OPC_QUALITY_COMM_FAILURE = 0x18;
inline constexpr WORD OPC_QUALITY_OUT_OF_SERVICE = 0x1C;
inline constexpr WORD OPC_QUALITY_WAITING_FOR_INITIAL_DATA = 0x20;

inline constexpr WORD OPC_QUALITY_LAST_USABLE = 0x44;
inline constexpr WORD OPC_QUALITY_SENSOR_CAL = 0x50;
inline constexpr WORD OPC_QUALITY_EGU_EXCEEDED = 0x54;
inline constexpr WORD OPC_QUALITY_SUB_NORMAL = 0x58;

inline constexpr WORD OPC_QUALITY_LOCAL_OVERRIDE = 0xD8;

inline constexpr WORD OPC_LIMIT_OK = 0x0;
inline constexpr WORD OPC_LIMIT_LOW = 0x1;
inline constexpr WORD OPC_LIMIT_HIGH = 0x2;
inline constexpr WORD OPC_LIMIT_CONST = 0x3;

// ---------------------------------------------------------------------------
// Item property IDs and their standard (not localised) descriptions.
// IDs 1 to 8 describe the item itself; vendor IDs start at 5000.
// ---------------------------------------------------------------------------
inline constexpr DWORD OPC_PROPERTY_DATATYPE = 1;        // VT_I2 (a VARTYPE)
inline constexpr DWORD OPC_PROPERTY_VALUE = 2;           // canonical type
inline constexpr DWORD OPC_PROPERTY_QUALITY = 3;         // VT_I2
inline constexpr DWORD OPC_PROPERTY_TIMESTAMP = 4;       // VT_DATE
inline constexpr DWORD OPC_PROPERTY_ACCESS_RIGHTS = 5;   // VT_I4
inline constexpr DWORD OPC_PROPERTY_SCAN_RATE = 6;       // VT_R4, ms
inline constexpr DWORD OPC_PROPERTY_EU_TYPE = 7;         // VT_I4 (OPCEUTYPE)
inline constexpr DWORD OPC_PROPERTY_EU_INFO = 8;         // VT_ARRAY of BSTR or R8
inline constexpr DWORD OPC_PROPERTY_EU_UNITS = 100;      // VT_BSTR
inline constexpr DWORD OPC_PROPERTY_DESCRIPTION = 101;   // VT_BSTR
inline constexpr DWORD OPC_PROPERTY_HIGH_EU = 102;       // VT_R8
inline constexpr DWORD OPC_PROPERTY_LOW_EU = 103;        // VT_R8
inline constexpr DWORD OPC_PROPERTY_HIGH_IR = 104;       // VT_R8
inline constexpr DWORD OPC_PROPERTY_LOW_IR = 105;        // VT_R8
inline constexpr DWORD OPC_PROPERTY_CLOSE_LABEL = 106;   // VT_BSTR
inline constexpr DWORD OPC_PROPERTY_OPEN_LABEL = 107;    // VT_BSTR
inline constexpr DWORD OPC_PROPERTY_TIMEZONE = 108;      // VT_I4, minutes
inline constexpr DWORD OPC_PROPERTY_CONDITION_STATUS = 300;
inline constexpr DWORD OPC_PROPERTY_ALARM_QUICK_HELP = 301;
inline constexpr DWORD OPC_PROPERTY_ALARM_AREA_LIST = 302;
inline constexpr DWORD OPC_PROPERTY_PRIMARY_ALARM_AREA = 303;
inline constexpr DWORD OPC_PROPERTY_CONDITION_LOGIC = 304;
inline constexpr DWORD OPC_PROPERTY_LIMIT_EXCEEDED = 305;
inline constexpr DWORD OPC_PROPERTY_DEADBAND = 306;
inline constexpr DWORD OPC_PROPERTY_HIHI_LIMIT = 307;
inline constexpr DWORD OPC_PROPERTY_HI_LIMIT = 308;
inline constexpr DWORD OPC_PROPERTY_LO_LIMIT = 309;
inline constexpr DWORD OPC_PROPERTY_LOLO_LIMIT = 310;
inline constexpr DWORD OPC_PROPERTY_CHANGE_RATE_LIMIT = 311;
inline constexpr DWORD OPC_PROPERTY_DEVIATION_LIMIT = 312;
inline constexpr DWORD OPC_PROPERTY_SOUND_FILE = 313;
inline constexpr DWORD OPC_PROPERTY_TYPE_SYSTEM_ID = 600;
inline constexpr DWORD OPC_PROPERTY_DICTIONARY_ID = 601;
inline constexpr DWORD OPC_PROPERTY_TYPE_ID = 602;
inline constexpr DWORD OPC_PROPERTY_DICTIONARY = 603;
inline constexpr DWORD OPC_PROPERTY_TYPE_DESCRIPTION = 604;
inline constexpr DWORD OPC_PROPERTY_CONSISTENCY_WINDOW = 605;
inline constexpr DWORD OPC_PROPERTY_WRITE_BEHAVIOR = 606;
inline constexpr DWORD OPC_PROPERTY_UNCONVERTED_ITEM_ID = 607;
inline constexpr DWORD OPC_PROPERTY_UNFILTERED_ITEM_ID = 608;
inline constexpr DWORD OPC_PROPERTY_DATA_FILTER_VALUE = 609;

inline constexpr const wchar_t* OPC_PROPERTY_DESC_DATATYPE = L"Item Canonical Data Type";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_VALUE = L"Item Value";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_QUALITY = L"Item Quality";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_TIMESTAMP = L"Item Timestamp";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_ACCESS_RIGHTS = L"Item Access Rights";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_SCAN_RATE = L"Server Scan Rate";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_EU_TYPE = L"Item EU Type";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_EU_INFO = L"Item EU Info";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_EU_UNITS = L"EU Units";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_DESCRIPTION = L"Item Description";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_HIGH_EU = L"High EU";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_LOW_EU = L"Low EU";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_HIGH_IR = L"High Instrument Range";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_LOW_IR = L"Low Instrument Range";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_CLOSE_LABEL = L"Contact Close Label";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_OPEN_LABEL = L"Contact Open Label";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_TIMEZONE = L"Item Timezone";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_CONDITION_STATUS = L"Condition Status";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_ALARM_QUICK_HELP = L"Alarm Quick Help";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_ALARM_AREA_LIST = L"Alarm Area List";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_PRIMARY_ALARM_AREA = L"Primary Alarm Area";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_CONDITION_LOGIC = L"Condition Logic";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_LIMIT_EXCEEDED = L"Limit Exceeded";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_DEADBAND = L"Deadband";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_HIHI_LIMIT = L"HiHi Limit";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_HI_LIMIT = L"Hi Limit";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_LO_LIMIT = L"Lo Limit";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_LOLO_LIMIT = L"LoLo Limit";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_CHANGE_RATE_LIMIT = L"Rate of Change Limit";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_DEVIATION_LIMIT = L"Deviation Limit";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_SOUND_FILE = L"Sound File";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_TYPE_SYSTEM_ID = L"Type System ID";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_DICTIONARY_ID = L"Dictionary ID";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_TYPE_ID = L"Type ID";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_DICTIONARY = L"Dictionary";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_TYPE_DESCRIPTION = L"Type Description";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_CONSISTENCY_WINDOW = L"Consistency Window";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_WRITE_BEHAVIOR = L"Write Behavior";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_UNCONVERTED_ITEM_ID = L"Unconverted Item ID";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_UNFILTERED_ITEM_ID = L"Unfiltered Item ID";
inline constexpr const wchar_t* OPC_PROPERTY_DESC_DATA_FILTER_VALUE = L"Data Filter Value";

// Other string constants of the 3.0 interfaces.
inline constexpr const wchar_t* OPC_TYPE_SYSTEM_OPCBINARY = L"OPCBinary";
inline constexpr const wchar_t* OPC_TYPE_SYSTEM_XMLSCHEMA = L"XMLSchema";
inline constexpr const wchar_t* OPC_CONSISTENCY_WINDOW_UNKNOWN = L"Unknown";
inline constexpr const wchar_t* OPC_CONSISTENCY_WINDOW_NOT_CONSISTENT = L"Not Consistent";
inline constexpr const wchar_t* OPC_WRITE_BEHAVIOR_BEST_EFFORT = L"Best Effort";
inline constexpr const wchar_t* OPC_WRITE_BEHAVIOR_ALL_OR_NOTHING = L"All or Nothing";

// Standard descriptions of the server categories (registered per LCID).
inline constexpr const wchar_t* OPC_CATEGORY_DESCRIPTION_DA10 = L"OPC Data Access Servers Version 1.0";
inline constexpr const wchar_t* OPC_CATEGORY_DESCRIPTION_DA20 = L"OPC Data Access Servers Version 2.0";
inline constexpr const wchar_t* OPC_CATEGORY_DESCRIPTION_DA30 = L"OPC Data Access Servers Version 3.0";
inline constexpr const wchar_t* OPC_CATEGORY_DESCRIPTION_XMLDA10 = L"OPC XML Data Access Servers Version 1.0";

// ---------------------------------------------------------------------------
// Result codes (FACILITY_ITF). CONNECT_E_NOCONNECTION and
// CONNECT_E_ADVISELIMIT come from <olectl.h>.
// ---------------------------------------------------------------------------
inline constexpr HRESULT OPC_E_INVALIDHANDLE = static_cast<HRESULT>(0xC0040001UL);   // handle invalid
inline constexpr HRESULT OPC_E_BADTYPE = static_cast<HRESULT>(0xC0040004UL);         // cannot convert requested <-> canonical type
inline constexpr HRESULT OPC_E_PUBLIC = static_cast<HRESULT>(0xC0040005UL);          // not allowed on a public group
inline constexpr HRESULT OPC_E_BADRIGHTS = static_cast<HRESULT>(0xC0040006UL);       // access rights forbid the operation
inline constexpr HRESULT OPC_E_UNKNOWNITEMID = static_cast<HRESULT>(0xC0040007UL);   // item ID not in the address space
inline constexpr HRESULT OPC_E_INVALIDITEMID = static_cast<HRESULT>(0xC0040008UL);   // item ID syntax invalid
inline constexpr HRESULT OPC_E_INVALIDFILTER = static_cast<HRESULT>(0xC0040009UL);   // filter string invalid
inline constexpr HRESULT OPC_E_UNKNOWNPATH = static_cast<HRESULT>(0xC004000AUL);     // access path unknown
inline constexpr HRESULT OPC_E_RANGE = static_cast<HRESULT>(0xC004000BUL);           // value out of range
inline constexpr HRESULT OPC_E_DUPLICATENAME = static_cast<HRESULT>(0xC004000CUL);   // duplicate group name
inline constexpr HRESULT OPC_S_UNSUPPORTEDRATE = static_cast<HRESULT>(0x0004000DUL); // closest supported rate used
inline constexpr HRESULT OPC_S_CLAMP = static_cast<HRESULT>(0x0004000EUL);           // written value clamped
inline constexpr HRESULT OPC_S_INUSE = static_cast<HRESULT>(0x0004000FUL);           // object still referenced
inline constexpr HRESULT OPC_E_INVALIDCONFIGFILE = static_cast<HRESULT>(0xC0040010UL);
inline constexpr HRESULT OPC_E_NOTFOUND = static_cast<HRESULT>(0xC0040011UL);        // object (e.g. public group) not found
inline constexpr HRESULT OPC_E_INVALID_PID = static_cast<HRESULT>(0xC0040203UL);     // property ID not valid for the item
inline constexpr HRESULT OPC_E_DEADBANDNOTSET = static_cast<HRESULT>(0xC0040400UL);
inline constexpr HRESULT OPC_E_DEADBANDNOTSUPPORTED = static_cast<HRESULT>(0xC0040401UL);
inline constexpr HRESULT OPC_E_NOBUFFERING = static_cast<HRESULT>(0xC0040402UL);
inline constexpr HRESULT OPC_E_INVALIDCONTINUATIONPOINT = static_cast<HRESULT>(0xC0040403UL);
inline constexpr HRESULT OPC_S_DATAQUEUEOVERFLOW = static_cast<HRESULT>(0x00040404UL);
inline constexpr HRESULT OPC_E_RATENOTSET = static_cast<HRESULT>(0xC0040405UL);
inline constexpr HRESULT OPC_E_NOTSUPPORTED = static_cast<HRESULT>(0xC0040406UL);    // V/Q/T write combination not supported
inline constexpr HRESULT OPCCPX_E_TYPE_CHANGED = static_cast<HRESULT>(0xC0040407UL);
inline constexpr HRESULT OPCCPX_E_FILTER_DUPLICATE = static_cast<HRESULT>(0xC0040408UL);
inline constexpr HRESULT OPCCPX_E_FILTER_INVALID = static_cast<HRESULT>(0xC0040409UL);
inline constexpr HRESULT OPCCPX_E_FILTER_ERROR = static_cast<HRESULT>(0xC004040AUL);
inline constexpr HRESULT OPCCPX_S_FILTER_NO_DATA = static_cast<HRESULT>(0x0004040BUL);
inline constexpr HRESULT OPC_E_PRIVATE_ACTIVE = static_cast<HRESULT>(0xC0040301UL);  // private logon already active
inline constexpr HRESULT OPC_E_LOW_IMPERS_LEVEL = static_cast<HRESULT>(0xC0040302UL);
// Despite its S_ name this code carries error severity.
inline constexpr HRESULT OPC_S_LOW_AUTHN_LEVEL = static_cast<HRESULT>(0xC0040303UL);

// ---------------------------------------------------------------------------
// Structures. Every pointer inside a structure returned by a server is
// allocated with CoTaskMemAlloc and freed by the caller.
// ---------------------------------------------------------------------------

// One item to add or validate (IOPCItemMgt::AddItems / ValidateItems).
// szAccessPath L"" lets the server choose; vtRequestedDataType VT_EMPTY asks
// for the canonical type.
typedef struct tagOPCITEMDEF {
    LPWSTR szAccessPath;
    LPWSTR szItemID;
    BOOL bActive;
    OPCHANDLE hClient;
    DWORD dwBlobSize;
    BYTE* pBlob;
    VARTYPE vtRequestedDataType;
    WORD wReserved;
} OPCITEMDEF;

// Result of adding or validating one item.
typedef struct tagOPCITEMRESULT {
    OPCHANDLE hServer;
    VARTYPE vtCanonicalDataType;
    WORD wReserved;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    BYTE* pBlob;
} OPCITEMRESULT;

// Value of one item returned by IOPCSyncIO::Read. Timestamps are UTC.
typedef struct tagOPCITEMSTATE {
    OPCHANDLE hClient;
    FILETIME ftTimeStamp;
    WORD wQuality;
    WORD wReserved;
    VARIANT vDataValue;
} OPCITEMSTATE;

// Value, quality and timestamp to write (WriteVQT). vDataValue VT_EMPTY or a
// FALSE "specified" flag leaves that part unwritten.
typedef struct tagOPCITEMVQT {
    VARIANT vDataValue;
    BOOL bQualitySpecified;
    WORD wQuality;
    WORD wReserved;
    BOOL bTimeStampSpecified;
    DWORD dwReserved;
    FILETIME ftTimeStamp;
} OPCITEMVQT;

// IOPCServer::GetStatus result. dwBandWidth 0xFFFFFFFF = unknown.
typedef struct tagOPCSERVERSTATUS {
    FILETIME ftStartTime;
    FILETIME ftCurrentTime;
    FILETIME ftLastUpdateTime;
    OPCSERVERSTATE dwServerState;
    DWORD dwGroupCount;
    DWORD dwBandWidth;
    WORD wMajorVersion;
    WORD wMinorVersion;
    WORD wBuildNumber;
    WORD wReserved;
    LPWSTR szVendorInfo;
} OPCSERVERSTATUS;

// One property of an item (IOPCBrowse). If hrErrorID failed only
// dwPropertyID is meaningful.
typedef struct tagOPCITEMPROPERTY {
    VARTYPE vtDataType;
    WORD wReserved;
    DWORD dwPropertyID;
    LPWSTR szItemID;
    LPWSTR szDescription;
    VARIANT vValue;
    HRESULT hrErrorID;
    DWORD dwReserved;
} OPCITEMPROPERTY;

// The properties of one item (IOPCBrowse::GetProperties).
typedef struct tagOPCITEMPROPERTIES {
    HRESULT hrErrorID;
    DWORD dwNumProperties;
    OPCITEMPROPERTY* pItemProperties;
    DWORD dwReserved;
} OPCITEMPROPERTIES;

// One element of IOPCBrowse::Browse.
typedef struct tagOPCBROWSEELEMENT {
    LPWSTR szName;
    LPWSTR szItemID;
    DWORD dwFlagValue;
    DWORD dwReserved;
    OPCITEMPROPERTIES ItemProperties;
} OPCBROWSEELEMENT;

// One item of a group as listed by IEnumOPCItemAttributes.
typedef struct tagOPCITEMATTRIBUTES {
    LPWSTR szAccessPath;
    LPWSTR szItemID;
    BOOL bActive;
    OPCHANDLE hClient;
    OPCHANDLE hServer;
    DWORD dwAccessRights;
    DWORD dwBlobSize;
    BYTE* pBlob;
    VARTYPE vtRequestedDataType;
    VARTYPE vtCanonicalDataType;
    OPCEUTYPE dwEUType;
    VARIANT vEUInfo;
} OPCITEMATTRIBUTES;

// The 32-bit layouts the interfaces are defined with.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(OPCDATASOURCE) == 4 && sizeof(OPCSERVERSTATE) == 4 && sizeof(OPCEUTYPE) == 4,
              "OPC enumerations are 4 bytes");
static_assert(sizeof(VARIANT) == 16 && alignof(VARIANT) == 8, "VARIANT layout");

static_assert(sizeof(OPCITEMDEF) == 28 && alignof(OPCITEMDEF) == 4, "OPCITEMDEF size");
static_assert(offsetof(OPCITEMDEF, szItemID) == 4 && offsetof(OPCITEMDEF, bActive) == 8 &&
                  offsetof(OPCITEMDEF, hClient) == 12 && offsetof(OPCITEMDEF, dwBlobSize) == 16 &&
                  offsetof(OPCITEMDEF, pBlob) == 20 && offsetof(OPCITEMDEF, vtRequestedDataType) == 24 &&
                  offsetof(OPCITEMDEF, wReserved) == 26,
              "OPCITEMDEF layout");

static_assert(sizeof(OPCITEMRESULT) == 20 && alignof(OPCITEMRESULT) == 4, "OPCITEMRESULT size");
static_assert(offsetof(OPCITEMRESULT, vtCanonicalDataType) == 4 && offsetof(OPCITEMRESULT, dwAccessRights) == 8 &&
                  offsetof(OPCITEMRESULT, dwBlobSize) == 12 && offsetof(OPCITEMRESULT, pBlob) == 16,
              "OPCITEMRESULT layout");

static_assert(sizeof(OPCITEMSTATE) == 32 && alignof(OPCITEMSTATE) == 8, "OPCITEMSTATE size");
static_assert(offsetof(OPCITEMSTATE, ftTimeStamp) == 4 && offsetof(OPCITEMSTATE, wQuality) == 12 &&
                  offsetof(OPCITEMSTATE, wReserved) == 14 && offsetof(OPCITEMSTATE, vDataValue) == 16,
              "OPCITEMSTATE layout");

static_assert(sizeof(OPCITEMVQT) == 40 && alignof(OPCITEMVQT) == 8, "OPCITEMVQT size");
static_assert(offsetof(OPCITEMVQT, bQualitySpecified) == 16 && offsetof(OPCITEMVQT, wQuality) == 20 &&
                  offsetof(OPCITEMVQT, wReserved) == 22 && offsetof(OPCITEMVQT, bTimeStampSpecified) == 24 &&
                  offsetof(OPCITEMVQT, dwReserved) == 28 && offsetof(OPCITEMVQT, ftTimeStamp) == 32,
              "OPCITEMVQT layout");

static_assert(sizeof(OPCSERVERSTATUS) == 48 && alignof(OPCSERVERSTATUS) == 4, "OPCSERVERSTATUS size");
static_assert(offsetof(OPCSERVERSTATUS, ftCurrentTime) == 8 && offsetof(OPCSERVERSTATUS, ftLastUpdateTime) == 16 &&
                  offsetof(OPCSERVERSTATUS, dwServerState) == 24 && offsetof(OPCSERVERSTATUS, dwGroupCount) == 28 &&
                  offsetof(OPCSERVERSTATUS, dwBandWidth) == 32 && offsetof(OPCSERVERSTATUS, wMajorVersion) == 36 &&
                  offsetof(OPCSERVERSTATUS, wMinorVersion) == 38 && offsetof(OPCSERVERSTATUS, wBuildNumber) == 40 &&
                  offsetof(OPCSERVERSTATUS, wReserved) == 42 && offsetof(OPCSERVERSTATUS, szVendorInfo) == 44,
              "OPCSERVERSTATUS layout");

static_assert(sizeof(OPCITEMPROPERTY) == 40 && alignof(OPCITEMPROPERTY) == 8, "OPCITEMPROPERTY size");
static_assert(offsetof(OPCITEMPROPERTY, wReserved) == 2 && offsetof(OPCITEMPROPERTY, dwPropertyID) == 4 &&
                  offsetof(OPCITEMPROPERTY, szItemID) == 8 && offsetof(OPCITEMPROPERTY, szDescription) == 12 &&
                  offsetof(OPCITEMPROPERTY, vValue) == 16 && offsetof(OPCITEMPROPERTY, hrErrorID) == 32 &&
                  offsetof(OPCITEMPROPERTY, dwReserved) == 36,
              "OPCITEMPROPERTY layout");

static_assert(sizeof(OPCITEMPROPERTIES) == 16 && alignof(OPCITEMPROPERTIES) == 4, "OPCITEMPROPERTIES size");
static_assert(offsetof(OPCITEMPROPERTIES, dwNumProperties) == 4 &&
                  offsetof(OPCITEMPROPERTIES, pItemProperties) == 8 && offsetof(OPCITEMPROPERTIES, dwReserved) == 12,
              "OPCITEMPROPERTIES layout");

static_assert(sizeof(OPCBROWSEELEMENT) == 32 && alignof(OPCBROWSEELEMENT) == 4, "OPCBROWSEELEMENT size");
static_assert(offsetof(OPCBROWSEELEMENT, szItemID) == 4 && offsetof(OPCBROWSEELEMENT, dwFlagValue) == 8 &&
                  offsetof(OPCBROWSEELEMENT, dwReserved) == 12 && offsetof(OPCBROWSEELEMENT, ItemProperties) == 16,
              "OPCBROWSEELEMENT layout");

static_assert(sizeof(OPCITEMATTRIBUTES) == 56 && alignof(OPCITEMATTRIBUTES) == 8, "OPCITEMATTRIBUTES size");
static_assert(offsetof(OPCITEMATTRIBUTES, szItemID) == 4 && offsetof(OPCITEMATTRIBUTES, bActive) == 8 &&
                  offsetof(OPCITEMATTRIBUTES, hClient) == 12 && offsetof(OPCITEMATTRIBUTES, hServer) == 16 &&
                  offsetof(OPCITEMATTRIBUTES, dwAccessRights) == 20 && offsetof(OPCITEMATTRIBUTES, dwBlobSize) == 24 &&
                  offsetof(OPCITEMATTRIBUTES, pBlob) == 28 && offsetof(OPCITEMATTRIBUTES, vtRequestedDataType) == 32 &&
                  offsetof(OPCITEMATTRIBUTES, vtCanonicalDataType) == 34 && offsetof(OPCITEMATTRIBUTES, dwEUType) == 36 &&
                  offsetof(OPCITEMATTRIBUTES, vEUInfo) == 40,
              "OPCITEMATTRIBUTES layout");
#endif
