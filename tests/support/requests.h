// SPDX-License-Identifier: Apache-2.0
// Input records of the medium and access operations, built from element
// shorthands, for tables of requests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "host/class_driver.h"
#include "tests/support/scripted_device.h"

namespace tq::test {

inline CHANGER_ELEMENT transport(ULONG number = 0) { return {ChangerTransport, number}; }
inline CHANGER_ELEMENT slot(ULONG number) { return {ChangerSlot, number}; }
inline CHANGER_ELEMENT ieport(ULONG number) { return {ChangerIEPort, number}; }
inline CHANGER_ELEMENT drive(ULONG number) { return {ChangerDrive, number}; }
// Any type value, the ones outside the platform's list included.
inline CHANGER_ELEMENT typed(ULONG type, ULONG number) { return {static_cast<ELEMENT_TYPE>(type), number}; }

struct Request {
  Operation operation;
  Bytes record;
};

template <typename Record>
Request requestOf(Operation operation, const Record& record) {
  Bytes bytes(sizeof record);
  std::memcpy(bytes.data(), &record, sizeof record);
  return {operation, bytes};
}

// Records start zero-filled, padding included, as the platform hands them over.
template <typename Record>
Record blank() {
  Record record;
  std::memset(&record, 0, sizeof record);
  return record;
}

inline Request move(CHANGER_ELEMENT source, CHANGER_ELEMENT destination, BOOLEAN flip = FALSE,
                    CHANGER_ELEMENT robot = transport()) {
  auto record = blank<CHANGER_MOVE_MEDIUM>();
  record.Transport = robot;
  record.Source = source;
  record.Destination = destination;
  record.Flip = flip;
  return requestOf(Operation::MoveMedium, record);
}

inline Request exchange(CHANGER_ELEMENT source, CHANGER_ELEMENT destination1, CHANGER_ELEMENT destination2,
                        BOOLEAN flip1 = FALSE, BOOLEAN flip2 = FALSE, CHANGER_ELEMENT robot = transport()) {
  auto record = blank<CHANGER_EXCHANGE_MEDIUM>();
  record.Transport = robot;
  record.Source = source;
  record.Destination1 = destination1;
  record.Destination2 = destination2;
  record.Flip1 = flip1;
  record.Flip2 = flip2;
  return requestOf(Operation::ExchangeMedium, record);
}

inline Request position(CHANGER_ELEMENT destination, BOOLEAN flip = FALSE, CHANGER_ELEMENT robot = transport()) {
  auto record = blank<CHANGER_SET_POSITION>();
  record.Transport = robot;
  record.Destination = destination;
  record.Flip = flip;
  return requestOf(Operation::SetPosition, record);
}

inline Request setAccess(CHANGER_ELEMENT element, ULONG control) {
  auto record = blank<CHANGER_SET_ACCESS>();
  record.Element = element;
  record.Control = control;
  return requestOf(Operation::SetAccess, record);
}

// Delivered straight to the driver, past the class driver's own checks.
inline RequestResult send(Unit& unit, const Request& request) {
  return unit.requestUnchecked(request.operation, request.record, static_cast<ULONG>(request.record.size()), 0);
}

// The class driver's per-unit time-out for commands that move the robot.
inline void setUnitTimeOut(Unit& unit, ULONG seconds) {
  static_cast<PFUNCTIONAL_DEVICE_EXTENSION>(unit.deviceObject()->DeviceExtension)->TimeOutValue = seconds;
}

// The request sent exactly one command, this one, without a data phase.
inline void expectOnlyCommand(const ScriptedDevice& device, const Bytes& cdb, std::uint32_t timeoutSeconds) {
  ASSERT_EQ(device.commands().size(), 1u);
  const RecordedCommand& command = device.commands().front();
  EXPECT_EQ(command.cdb, cdb);
  EXPECT_EQ(command.timeoutSeconds, timeoutSeconds);
  EXPECT_EQ(command.direction, Direction::None);
  EXPECT_EQ(command.bufferSize, 0u) << "data moved";
}

}  // namespace tq::test
