/* A card encoder library that cannot serve, for the tests of how the programs name one: its
 * functions answer nothing but DRIVER_M1_ARGUMENT, and it is built without CheckOut (a library
 * lacking a function) or for the other word width (a library of the wrong width). */
#define DRIVER_M1_BUILDING_LIBRARY
#include "libDriver_M1_0.h"

DRIVER_M1_API int32_t DRIVER_M1_CALL ReadCard(const char* Port, int32_t Encoder, TCardInfo* Card) {
    (void)Port, (void)Encoder, (void)Card;
    return DRIVER_M1_ARGUMENT;
}

DRIVER_M1_API int32_t DRIVER_M1_CALL WriteCard(const char* Port, int32_t Encoder,
                                               const TCardInfo* Card) {
    (void)Port, (void)Encoder, (void)Card;
    return DRIVER_M1_ARGUMENT;
}

DRIVER_M1_API int32_t DRIVER_M1_CALL ClearCard(const char* Port, int32_t Encoder) {
    (void)Port, (void)Encoder;
    return DRIVER_M1_ARGUMENT;
}

DRIVER_M1_API int32_t DRIVER_M1_CALL CheckInV2(const char* Port, int32_t Encoder,
                                               const char* RemoteIP, int32_t RemotePort,
                                               const char* UserName, const char* Password,
                                               TCheckInInfo* Info) {
    (void)Port, (void)Encoder, (void)RemoteIP, (void)RemotePort, (void)UserName, (void)Password;
    (void)Info;
    return DRIVER_M1_ARGUMENT;
}

#ifndef STUB_WITHOUT_CHECKOUT
DRIVER_M1_API int32_t DRIVER_M1_CALL CheckOut(const char* Port, int32_t Encoder,
                                              const char* RemoteIP, int32_t RemotePort,
                                              const char* UserName, const char* Password,
                                              const TCheckOutInfo* Info) {
    (void)Port, (void)Encoder, (void)RemoteIP, (void)RemotePort, (void)UserName, (void)Password;
    (void)Info;
    return DRIVER_M1_ARGUMENT;
}
#endif
