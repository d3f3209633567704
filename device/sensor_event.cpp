/*
 * Switches over the four SensorEventStatus values; any other status a hub passes through prints
 * '?'.
 */
#include "device/sensor_event.h"

char qel_sensor_event_status_letter(uint32_t status) {
    switch (status) {
    case SENSOR_EVENT_DATA: return 'D';
    case SENSOR_EVENT_START: return 'S';
    case SENSOR_EVENT_FLUSH: return 'F';
    case SENSOR_EVENT_POLL: return 'P';
    default: return '?';
    }
}
