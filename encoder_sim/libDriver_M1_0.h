/*
 * Card encoder library libDriver_M1-0: the five functions and three records through which the
 * lock drivers reach the card encoder and the lock host.
 *
 * Programs load the library by its file name (libDriver_M1-0.so, on Windows libDriver_M1-0.dll)
 * from beside themselves and look up the five functions by name. The build ships a simulator
 * of that name; a vendor library with the same functions and records replaces it without a
 * rebuild.
 *
 * Every function uses the C calling convention, takes NUL-terminated strings and 32-bit
 * integers, and returns a 32-bit code: 0 is success, anything else a failure. The second
 * argument of every function is the encoder number, always 1.
 *
 * Failure codes of the simulator (a code scripted in its state file is returned as it stands):
 *   DRIVER_M1_NO_CARD      1  no card lies on the encoder
 *   DRIVER_M1_CREDENTIALS  2  the lock host refused the user name or password
 *   DRIVER_M1_STATE        3  the encoder's state file could not be read or written
 *                             (missing directory, no permission, text it cannot parse)
 *   DRIVER_M1_ARGUMENT     4  a bad argument: a null pointer or an encoder number other than 1
 */
#ifndef LIBDRIVER_M1_0_H
#define LIBDRIVER_M1_0_H

#include <stddef.h>
#include <stdint.h>

/* The library itself is built with DRIVER_M1_BUILDING_LIBRARY, its callers without. */
#if defined(_WIN32) && defined(DRIVER_M1_BUILDING_LIBRARY)
#define DRIVER_M1_CALL __cdecl
#define DRIVER_M1_API __declspec(dllexport)
#elif defined(_WIN32)
#define DRIVER_M1_CALL __cdecl
#define DRIVER_M1_API __declspec(dllimport)
#else
#define DRIVER_M1_CALL
#define DRIVER_M1_API __attribute__((visibility("default")))
#endif

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "The encoder records are little-endian 32-bit integers"
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DRIVER_M1_OK = 0,
    DRIVER_M1_NO_CARD = 1,
    DRIVER_M1_CREDENTIALS = 2,
    DRIVER_M1_STATE = 3,
    DRIVER_M1_ARGUMENT = 4
};

/* Number of 32-bit fields of each record. */
enum { CHECK_IN_INFO_FIELDS = 12, CHECK_OUT_INFO_FIELDS = 4, CARD_INFO_FIELDS = 26 };

/* Card types found in TCardInfo.CardType. A blank card has every field 0. */
enum { CARD_TYPE_BLANK = 0, CARD_TYPE_GUEST = 1 };

/* A guest card issued through the lock host. */
typedef struct TCheckInInfo {
    int32_t Building;       /* 0 */
    int32_t Floor;          /* 1 */
    int32_t Room;           /* 2 */
    int32_t NewCard;        /* 3: 1 new card, 0 copy card */
    int32_t EndYear;        /* 4: four digits */
    int32_t EndMonth;       /* 5 */
    int32_t EndDay;         /* 6 */
    int32_t EndHour;        /* 7: 0 to 23 */
    int32_t EndMinute;      /* 8 */
    int32_t SeqNo;          /* 9: passed as 0, set by the lock host */
    int32_t PublicDoorMask; /* 10: bit i opens public door i */
    int32_t Reserved;       /* 11: passed as 0 */
} TCheckInInfo;

/* A room checked out at the lock host. */
typedef struct TCheckOutInfo {
    int32_t Building; /* 0 */
    int32_t Floor;    /* 1 */
    int32_t Room;     /* 2 */
    int32_t NewCard;  /* 3 */
} TCheckOutInfo;

/* The card lying on the encoder. */
typedef struct TCardInfo {
    int32_t HotelID;     /* 0 */
    int32_t CardType;    /* 1: CARD_TYPE_GUEST for a guest card */
    int32_t Building;    /* 2 */
    int32_t Floor;       /* 3 */
    int32_t Room;        /* 4 */
    int32_t Mark;        /* 5: written as 15 */
    int32_t SeqNo;       /* 6: the lock host's number; written as 0 by WriteCard callers */
    int32_t StartYear;   /* 7: four digits as written; two digits on cards the lock host issues */
    int32_t StartMonth;  /* 8 */
    int32_t StartDay;    /* 9 */
    int32_t StartHour;   /* 10 */
    int32_t StartMinute; /* 11 */
    int32_t EndYear;     /* 12 */
    int32_t EndMonth;    /* 13 */
    int32_t EndDay;      /* 14 */
    int32_t EndHour;     /* 15 */
    int32_t EndMinute;   /* 16 */
    int32_t Period[8];   /* 17 to 24: written as 255, 255, 255, 15, 255, 255, 255, 15 */
    int32_t NewCard;     /* 25: 1 new card, 0 copy card */
} TCardInfo;

#ifdef __cplusplus
#define DRIVER_M1_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define DRIVER_M1_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
DRIVER_M1_STATIC_ASSERT(sizeof(TCheckInInfo) == 48, "TCheckInInfo is 12 fields");
DRIVER_M1_STATIC_ASSERT(sizeof(TCheckOutInfo) == 16, "TCheckOutInfo is 4 fields");
DRIVER_M1_STATIC_ASSERT(sizeof(TCardInfo) == 104, "TCardInfo is 26 fields");
DRIVER_M1_STATIC_ASSERT(offsetof(TCheckInInfo, SeqNo) == 9 * 4, "SeqNo is field 9");
DRIVER_M1_STATIC_ASSERT(offsetof(TCardInfo, StartYear) == 7 * 4, "StartYear is field 7");
DRIVER_M1_STATIC_ASSERT(offsetof(TCardInfo, NewCard) == 25 * 4, "NewCard is field 25");
#undef DRIVER_M1_STATIC_ASSERT

/* Reads the card lying on the encoder into Card. */
DRIVER_M1_API int32_t DRIVER_M1_CALL ReadCard(const char* Port, int32_t Encoder, TCardInfo* Card);

/* Writes the card lying on the encoder from Card. */
DRIVER_M1_API int32_t DRIVER_M1_CALL WriteCard(const char* Port, int32_t Encoder,
                                               const TCardInfo* Card);

/* Erases the card lying on the encoder, leaving a blank card. */
DRIVER_M1_API int32_t DRIVER_M1_CALL ClearCard(const char* Port, int32_t Encoder);

/* Registers a check-in at the lock host and writes the guest card; sets Info->SeqNo. */
DRIVER_M1_API int32_t DRIVER_M1_CALL CheckInV2(const char* Port, int32_t Encoder,
                                               const char* RemoteIP, int32_t RemotePort,
                                               const char* UserName, const char* Password,
                                               TCheckInInfo* Info);

/* Registers a check-out of the room at the lock host. */
DRIVER_M1_API int32_t DRIVER_M1_CALL CheckOut(const char* Port, int32_t Encoder,
                                              const char* RemoteIP, int32_t RemotePort,
                                              const char* UserName, const char* Password,
                                              const TCheckOutInfo* Info);

#ifdef __cplusplus
}
#endif

#endif /* LIBDRIVER_M1_0_H */
