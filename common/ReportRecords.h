/* The report records that the server hands to the telemetry library's SendErrMsg, one layout per
 * ReportKind. Plain records with natural alignment: texts are pointers to zero-terminated 8-bit
 * texts owned by the caller (an empty text is allowed; the library also takes a null pointer as
 * empty), numbers are signed 32-bit. The field names are also the report's JSON keys. The
 * library copies everything before SendErrMsg returns. */
#ifndef TOLVANE_COMMON_REPORT_RECORDS_H
#define TOLVANE_COMMON_REPORT_RECORDS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Second argument of SendErrMsg. */
enum ReportKind {
  kReportErrorLog = 0,      /* ErrorLogReport, "apd_error_log" */
  kReportServerConnect = 1, /* ServerConnectReport, "apd_server_connect_log" */
  kReportVideoStream = 2,   /* VideoStreamReport, "apd_video_stream_log" */
  kReportBitrateSwitch = 3, /* BitrateSwitchReport, "apd_bitrate_switch_log" */
  kReportAudioStream = 4,   /* AudioStreamReport, "apd_audio_stream_log" */
  kReportClientConnect = 5  /* ClientConnectReport, "apd_client_connect_log" */
};

/* The module that reports an error (ErrorLogReport.modular). */
enum ReportModule {
  kReportModuleInput = 1,
  kReportModuleAudio = 2,
  kReportModuleVideo = 3,
  kReportModuleCursor = 4,
  kReportModuleSignal = 5
};

typedef struct ErrorLogReport {
  const char* sessionKey;
  const char* innerIp;
  const char* userName;
  const char* curtime;
  int32_t modular;
  int32_t errcode;
  int32_t platform;
} ErrorLogReport;

typedef struct ServerConnectReport {
  const char* sessionKey;
  const char* innerIp;
  const char* userName;
  int32_t skMode;
  const char* skTime;
  const char* clientInTime;
  const char* clientOutTime;
  int32_t outReason;
  int32_t connectionTimes;
} ServerConnectReport;

typedef struct VideoStreamReport {
  const char* sessionKey;
  const char* innerIp;
  const char* userName;
  const char* startTime;
  const char* endTime;
  int32_t avgFps;
  int32_t avgLossrate;
  int32_t avgKBps;
  int32_t totalIDRCount;
  int32_t bufferOverflowTimes;
  int32_t avgBitrate;
  int32_t avgEncMs;
  int32_t avgDecMs;
  int32_t totalPacket;
  int32_t totalRecv;
} VideoStreamReport;

typedef struct BitrateSwitchReport {
  const char* sessionKey;
  const char* innerIp;
  const char* userName;
  int32_t lastBitrate;
  const char* changeTime;
  int32_t minutes;
  int32_t newBitrate;
  int32_t changeReason;
} BitrateSwitchReport;

typedef struct AudioStreamReport {
  const char* sessionKey;
  const char* innerIp;
  const char* userName;
  const char* startTime;
  const char* endTime;
  int32_t unorderTimes;
  int32_t totalPackets;
  int32_t totalRecvPackets;
  int32_t audioLossrate;
  int32_t audioKBps;
} AudioStreamReport;

typedef struct ClientConnectReport {
  const char* sessionKey;
  const char* innerIp;
  const char* userName;
  const char* startTime;
  const char* endTime;
  int32_t idcMonitorOk;
  int32_t serverMonitorOk;
  int32_t trySignalTimes;
  int32_t signalResult;
  int32_t closeReason;
  int32_t tryConnectionTimes;
} ClientConnectReport;

/* The telemetry library's exports, as the server resolves them by name. */
typedef bool (*InitSarvonDataFunc)(void);
typedef void (*UninitSarvonDataFunc)(void);
typedef bool (*SendErrMsgFunc)(const void* record, int32_t kind);

#ifdef __cplusplus
}
#endif

#endif /* TOLVANE_COMMON_REPORT_RECORDS_H */
