// Records of the hub's wire with their short keys, as the commands return and take them
// (declared from the core's records in types/generated.ts).
export type {
  CloudTelemetry,
  CloudTelemetryError as CloudError,
  CloudTelemetryThroughput as Throughput,
  CloudTelemetryTraffic as Traffic,
  CloudTelemetryTrafficDirection as TrafficCount,
  Group,
  Label,
  LocalTelemetry,
  MdnsDevice,
  OperationMode,
  Policy,
  Role,
  Schedule,
  ScheduleEntry,
  Telemetry,
  Timezone,
  User,
} from './generated'
